#include "tests/demo/dialogs/ViewHost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/common/WaitFor.h"
#include "tests/demo/common/DemoWindows.h"

namespace cgdemotest {

namespace {

constexpr UINT kEndHost = WM_APP + 40;
constexpr UINT kMark = WM_APP + 41;  // wParam: the mark's number, lParam: where to note it

// The top-level window around the view; kEndHost ends its thread's loop.
class HostFrame : public CWnd {
 public:
  LRESULT OnEndHost(WPARAM, LPARAM) {
    PostQuitMessage(0);
    return 0;
  }
  // Posted messages are handled in order: a mark handled means everything
  // posted to the thread before it has been handled.
  LRESULT OnMark(WPARAM wParam, LPARAM lParam) {
    reinterpret_cast<std::atomic<long>*>(lParam)->store(static_cast<long>(wParam));
    return 0;
  }
  // Closed on the screen (or by a test's clean-up): the loop ends and the
  // thread destroys the window.
  void OnClose() override { PostQuitMessage(0); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(HostFrame, CWnd)
ON_MESSAGE(kEndHost, OnEndHost)
ON_MESSAGE(kMark, OnMark)
ON_WM_CLOSE()
END_MESSAGE_MAP()

}  // namespace

ViewHost::ViewHost(int32_t nCardIndex, const CString& strEventName) {
  m_thread = std::thread([this, nCardIndex, strEventName] {
    qmafx::EnsureMessageQueue();
    m_threadId = GetCurrentThreadId();
    HostFrame frame;
    if (frame.CreateEx(0, nullptr, L"Card view host", WS_OVERLAPPEDWINDOW, 40, 40, 760, 480, nullptr, nullptr) &&
        m_view.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 740, 440}, &frame, AFX_IDW_PANE_FIRST)) {
      m_view.Init(nCardIndex, strEventName);
      frame.ShowWindow(SW_SHOW);
      m_frame = frame.GetSafeHwnd();
      m_ready = true;
      MSG msg{};
      while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    }
    m_frame = nullptr;
    frame.DestroyWindow();
    m_ended = true;
  });
  qmtest::WaitFor([this] { return m_ready.load() || m_ended.load(); }, 10000);
}

ViewHost::~ViewHost() {
  if (HWND frame = m_frame.load()) ::PostMessage(frame, kEndHost, 0, 0);
  // A dialog waiting in a nested loop ends with the thread's quit; the
  // layer's windows of a failed test are closed as well.
  while (!qmtest::WaitFor([this] { return m_ended.load(); }, 2000)) CloseAllWindows();
  m_thread.join();
}

bool ViewHost::WaitIdle(int timeoutMs) {
  const HWND frame = m_frame.load();
  if (!frame) return false;
  const long mark = ++m_nMarksPosted;
  if (!::PostMessage(frame, kMark, static_cast<WPARAM>(mark), reinterpret_cast<LPARAM>(&m_nMarksHandled)))
    return false;
  return qmtest::WaitFor([&] { return m_nMarksHandled.load() >= mark; }, timeoutMs);
}

bool ViewHost::Command(UINT id) {
  return m_view.GetSafeHwnd() && ::PostMessage(m_view.GetSafeHwnd(), WM_COMMAND, id, 0) != FALSE;
}

std::string ViewHost::StatusLine1() const {
  CString line;
  m_view.GetStatusTexts(&line, nullptr, nullptr);
  return qmafx::ToUtf8(line);
}
std::string ViewHost::StatusLine2() const {
  CString line;
  m_view.GetStatusTexts(nullptr, &line, nullptr);
  return qmafx::ToUtf8(line);
}
std::string ViewHost::ReportLine() const {
  CString line;
  m_view.GetStatusTexts(nullptr, nullptr, &line);
  return qmafx::ToUtf8(line);
}

namespace {
// The test run's picture folder, removed with everything in it at exit.
struct Fixtures {
  std::string dir;
  Fixtures() {
    char pattern[] = "/tmp/qm_demo_dialogs_XXXXXX";
    if (const char* made = mkdtemp(pattern)) dir = made;
  }
  ~Fixtures() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};
}  // namespace

std::string FixtureDir() {
  static const Fixtures fixtures;
  return fixtures.dir.empty() ? std::string("/tmp") : fixtures.dir;
}

std::string WriteTga(const std::string& name, int nWidth, int nHeight,
                     const std::function<uint32_t(int x, int y)>& pixel, uint8_t imageType) {
  const std::string path = FixtureDir() + "/" + name;
  std::vector<uint8_t> bytes(18, 0);
  bytes[2] = imageType;
  bytes[12] = static_cast<uint8_t>(nWidth & 0xFF);
  bytes[13] = static_cast<uint8_t>(nWidth >> 8);
  bytes[14] = static_cast<uint8_t>(nHeight & 0xFF);
  bytes[15] = static_cast<uint8_t>(nHeight >> 8);
  bytes[16] = 24;
  bytes[17] = 0x20;  // top line first
  for (int y = 0; y < nHeight; ++y) {
    for (int x = 0; x < nWidth; ++x) {
      const uint32_t rgb = pixel(x, y);
      bytes.push_back(static_cast<uint8_t>(rgb & 0xFF));
      bytes.push_back(static_cast<uint8_t>((rgb >> 8) & 0xFF));
      bytes.push_back(static_cast<uint8_t>((rgb >> 16) & 0xFF));
    }
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

std::vector<uint32_t> TgaPicture(int nWidth, int nHeight, const std::function<uint32_t(int x, int y)>& pixel) {
  std::vector<uint32_t> picture(static_cast<size_t>(nWidth) * nHeight, 0);
  for (int y = 0; y < nHeight; ++y)
    for (int x = 0; x < nWidth; ++x) {
      const uint32_t rgb = pixel(x, y) & 0xFFFFFF;
      picture[static_cast<size_t>(y) * nWidth + x] = rgb ? (0xFF000000u | rgb) : 0;
    }
  return picture;
}

}  // namespace cgdemotest
