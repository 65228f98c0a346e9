// The window side of the graph wrapper: kept apart because the window layer
// and the DirectShow layer each declare their own bitmap header.
#include "platform/gui/Gui.h"

namespace qmmedia_dxgraph {

// The client size of a window; false for a null or unknown window.
bool ClientSize(HWND window, LONG* width, LONG* height) {
  *width = 0;
  *height = 0;
  if (!window) return false;
  RECT rect{};
  if (!GetClientRect(window, &rect)) return false;
  *width = rect.right - rect.left;
  *height = rect.bottom - rect.top;
  return true;
}

}  // namespace qmmedia_dxgraph
