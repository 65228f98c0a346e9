// Registration of a filter library (see RegisterFilterDll.h).
#include "sdk/media/RegisterFilterDll.h"

#include <cstdint>
#include <string>

#include "platform/win/Kernel.h"
#include "platform/win/Library.h"

namespace {

// A module handle below this value is a load failure.
constexpr uintptr_t kLowestModuleHandle = 32;

using RegisterServerProc = HRESULT (*)();

}  // namespace

int RegisterFilterDll(const wchar_t* pszPath) {
  const std::wstring path = pszPath ? pszPath : L"";
  HMODULE library = path.empty() ? nullptr : LoadLibrary(path.c_str());
  if (reinterpret_cast<uintptr_t>(library) < kLowestModuleHandle) {
    const std::wstring text = L"Register Filter " + path + L" Failed!";
    MessageBox(nullptr, text.c_str(), static_cast<LPCWSTR>(nullptr), MB_OK);
    return 0;
  }
  auto registerServer = reinterpret_cast<RegisterServerProc>(GetProcAddress(library, "DllRegisterServer"));
  if (!registerServer) return 0;
  registerServer();
  return 1;
}
