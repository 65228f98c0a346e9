// Registration of a filter library: loads it and runs its own registration.
#pragma once

#include "platform/win/WinTypes.h"

// Loads the library at pszPath (it stays loaded) and calls its
// "DllRegisterServer". 1 when the library loaded and has that export (its
// result is not examined); 0 when it has none, or when the library cannot be
// loaded, which is also shown in a message box "Register Filter <path>
// Failed!".
int RegisterFilterDll(const wchar_t* pszPath);
