// GUID text in both directions.
#include <cwchar>

#include "platform/com/Com.h"
#include "platform/win/Kernel.h"

namespace {

// Converts GUIDs between their text form and the binary struct. Parsing checks length, braces and
// hyphens first, then reads each hex group at a fixed offset, and -1 from the digit test makes the
// whole parse fail. Formatting goes through StringFromGUID2, which the wide and UTF-8 helpers both
// build on.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Writes value only after every digit is accepted. Eight digits fill the 32 bits, so callers must
// not ask for more.
bool Hex(const wchar_t* s, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces, nothing more.
bool Parse(const wchar_t* text, GUID* guid) {
  if (!text) return false;
  // Counting stops at 40, so overlong text is rejected without being scanned to its end.
  size_t n = 0;
  while (n < 40 && text[n]) ++n;
  const wchar_t* s = text;
  if (n == 38) {
    if (text[0] != L'{' || text[37] != L'}') return false;
    // Stepping past the brace lets both forms share the offsets below.
    ++s;
  } else if (n != 36) {
    return false;
  }
  if (s[8] != L'-' || s[13] != L'-' || s[18] != L'-' || s[23] != L'-') return false;
  // Filling a local leaves the caller's GUID untouched when a later group is bad.
  GUID g{};
  uint32_t v = 0;
  if (!Hex(s, 8, &g.Data1)) return false;
  if (!Hex(s + 9, 4, &v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!Hex(s + 14, 4, &v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  for (int i = 0; i < 8; ++i) {
    // Bytes 0 and 1 come from offsets 19 and 21; byte 2 starts at 24, past the hyphen at 23, and
    // byte 7 ends the text at 34 and 35.
    if (!Hex(s + (i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2)), 2, &v)) return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *guid = g;
  return true;
}

}  // namespace

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!Parse(text, clsid)) {
    *clsid = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) { return CLSIDFromString(text, iid); }

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cch) {
  // 38 characters and the terminator make 39.
  if (!buffer || cch < 39) return 0;
  swprintf(buffer, 39, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2, guid.Data3,
           guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
           guid.Data4[7]);
  return 39;
}

namespace qmcom {
std::wstring GuidToString(REFGUID guid) {
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}
std::string GuidToUtf8(REFGUID guid) { return qmwin::ToUtf8(GuidToString(guid)); }
}  // namespace qmcom
