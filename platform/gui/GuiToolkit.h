// The wxWidgets (GTK 3) front end of the window layer: windows made with
// qmgui::CreateWindowHandle appear on the X display as frames without
// decoration, their client area at the window's screen position, and each
// shows the latest picture drawn into it.
//
// The toolkit runs on a GUI thread of its own that this front end starts;
// every toolkit call is made there. Other threads only post to it.
#pragma once

#include <functional>

class wxDC;

#include "platform/win/WinTypes.h"

namespace qmgui {

struct Picture;
// Draws a window's picture (BGRX words) at the DC's origin; GUI thread only.
void DrawPicture(wxDC& dc, const Picture& picture);

// Starts the GUI thread on the display named by $DISPLAY and installs the
// front end as the layer's presenter; false (with a log line) without a
// display. Starting again while it runs does nothing and gives true.
bool StartToolkit();
// Closes the frames, stops the GUI thread and removes the presenter. The
// toolkit cannot be started again in the same process.
void StopToolkit();
bool ToolkitRunning();
// Runs work on the GUI thread and waits until it has run; false when the
// toolkit is not running.
bool RunOnGuiThread(const std::function<void()>& work);
// True on the GUI thread.
bool OnGuiThread();
// GUI thread only: a widget of the window layer that shows the picture of
// `window`; refresh runs (on the GUI thread) when a new picture was released.
void AttachPictureWidget(HWND window, std::function<void()> refresh);
void DetachPictureWidget(HWND window);

}  // namespace qmgui
