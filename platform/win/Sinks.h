// Where debugger output and message boxes go. Debugger output goes to the
// installed sink; without one, to stderr when QM_DEBUG_OUTPUT=1, else nowhere.
// A message box is logged through the debug output and answered with its
// default button unless a handler (the GUI layer's real message box) is set.
#pragma once

#include <functional>
#include <string>

#include "platform/win/WinTypes.h"

namespace qmwin {

using DebugOutputSink = std::function<void(const std::string& text)>;
// An empty function restores the default.
void SetDebugOutputSink(DebugOutputSink sink);

// text and caption are UTF-8; returns the button (IDOK, IDYES ...).
using MessageBoxHandler = std::function<int(HWND owner, const std::string& text, const std::string& caption, UINT type)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

// Posts a window message for a layer that has no windows of its own (the
// filter graph's notify window). The GUI layer installs its PostMessage;
// without a poster nothing is posted and PostWindowMessage gives FALSE.
using WindowMessagePoster = std::function<BOOL(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;
void SetWindowMessagePoster(WindowMessagePoster poster);
BOOL PostWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The button a message box of this type answers with by default: its default
// button (MB_DEFBUTTON1..3) among the buttons of the type.
int DefaultMessageBoxButton(UINT type);

}  // namespace qmwin
