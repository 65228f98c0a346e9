// Dynamic libraries under their Windows names: "avformat.dll" is
// libavformat.so.59, "avcodec.dll" libavcodec.so.59, "avutil.dll"
// libavutil.so.57, "swscale.dll" libswscale.so.6, "swresample.dll"
// libswresample.so.4, any other "X.dll" libX.so. The host program's folder is
// searched first, then the system library path.
#pragma once

#include <string>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

HMODULE LoadLibrary(LPCWSTR name);
HMODULE LoadLibrary(LPCSTR name);
// name is a symbol name, or an ordinal (a value below 0x10000 passed as the
// pointer), which resolves to the symbol qm_ordinal_<n>.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

inline LPCSTR MAKEINTRESOURCEA(WORD ordinal) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal)); }

namespace qmwin {
// The Linux file name a Windows library name maps to (no folder).
std::string LinuxLibraryName(const std::string& windowsName);
// The path a loaded module was loaded from ("" when unknown).
std::string ModulePath(HMODULE module);
// The module (program or shared object) holding an address, as the base
// address it is mapped at (nullptr when none); GetModuleFileName accepts it.
HMODULE ModuleOfAddress(const void* address);
// The real path of the module holding an address ("" when none): a plug-in
// finds its own file through one of its functions.
std::string ModulePathOfAddress(const void* address);
}  // namespace qmwin
