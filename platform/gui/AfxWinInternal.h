// Helpers the files of the window layer share (AfxWin.cpp, AfxMessageLoop.cpp,
// AfxMessageBox.cpp); for those files only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui/AfxWin.h"
#include "platform/win/Kernel.h"

namespace qmafx::internal {

inline void Log(const std::string& text) { OutputDebugString((text + "\n").c_str()); }

// Modifier keys at the time a key message was posted.
constexpr uint8_t kShift = 1, kControl = 2, kAlt = 4;

// The message queue of one thread (AfxMessageLoop.cpp).
struct ThreadQueue;
std::shared_ptr<ThreadQueue> QueueOf(DWORD thread);
MSG MakeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool PostWithKeys(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint8_t keys);

}  // namespace qmafx::internal
