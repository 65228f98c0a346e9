// The device contexts of a CWnd (apart from AfxGdi.cpp, so that programs
// drawing only into bitmaps and preview windows need no window classes).
#include "platform/gui/AfxGdi.h"
#include "platform/gui/AfxWin.h"
#include "platform/win/Kernel.h"

CClientDC::CClientDC(CWnd* window) {
  if (!window || !AttachWindow(window->GetSafeHwnd())) OutputDebugString("CClientDC: not a window\n");
}

// The window counts as painted from here on: what it asks to have painted
// while the handler draws waits for the next WM_PAINT.
CPaintDC::CPaintDC(CWnd* window) {
  if (!window || !AttachWindow(window->GetSafeHwnd())) {
    OutputDebugString("CPaintDC: not a window\n");
    return;
  }
  window->Validate();
}

CPaintDC::~CPaintDC() { ReleaseWindow(); }
