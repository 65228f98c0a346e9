// A small persistent registry store: keys holding DWORD, string and binary
// values, kept in one file ("registry.txt") under $QM_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/qm4400ruz, else ~/.config/qm4400ruz. Every change is written
// at once under a file lock (temporary file + rename), so several processes
// may use the store together.
#pragma once

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

// Results are Windows error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_MORE_DATA, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER ...).
// Key paths use '\' between their parts; a value name NULL or "" is the key's
// default value. String data of the wide calls is wchar_t text, sizes in bytes
// including the terminator; the narrow calls use UTF-8.
LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                    LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition);
LONG RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                    LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition);
LONG RegCreateKey(HKEY key, LPCWSTR subKey, PHKEY result);
LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegDeleteValue(HKEY key, LPCWSTR valueName);
// Deletes the key and everything below it.
LONG RegDeleteKey(HKEY key, LPCWSTR subKey);
LONG RegDeleteKey(HKEY key, LPCSTR subKey);
LONG RegCloseKey(HKEY key);

namespace qmwin::detail {
LONG RegSetValueExU8(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegQueryValueExU8(HKEY key, const char* valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegDeleteValueU8(HKEY key, const char* valueName);
}  // namespace qmwin::detail

template <qmwin::detail::Narrow C>
inline LONG RegSetValueEx(HKEY key, const C* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  return qmwin::detail::RegSetValueExU8(key, valueName, reserved, type, data, size);
}
template <qmwin::detail::Narrow C>
inline LONG RegQueryValueEx(HKEY key, const C* valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD size) {
  return qmwin::detail::RegQueryValueExU8(key, valueName, reserved, type, data, size);
}
template <qmwin::detail::Narrow C>
inline LONG RegDeleteValue(HKEY key, const C* valueName) {
  return qmwin::detail::RegDeleteValueU8(key, valueName);
}

namespace qmwin {
// The file the registry store lives in.
std::string RegistryFilePath();
}  // namespace qmwin
