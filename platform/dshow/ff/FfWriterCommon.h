// Small pieces the record path's filters share.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"

namespace qmdshow::ff {

// A number in a log line (snprintf: std::to_string's digit table would leave
// a unique symbol in the card library's exports).
inline std::string Number(long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", value);
  return text;
}

// IFileSinkFilter::GetCurFile of a writer whose file is `fileName`: a copy
// the caller frees with CoTaskMemFree, and a stream type; E_FAIL before a
// name is set.
inline HRESULT CopySinkFileName(const std::wstring& fileName, LPOLESTR* name, AM_MEDIA_TYPE* pmt,
                                REFGUID subtype = GUID_NULL) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (fileName.empty()) return E_FAIL;
  size_t bytes = (fileName.size() + 1) * sizeof(wchar_t);
  *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!*name) return E_OUTOFMEMORY;
  std::memcpy(*name, fileName.c_str(), bytes);
  if (pmt) {
    std::memset(pmt, 0, sizeof(*pmt));
    pmt->majortype = MEDIATYPE_Stream;
    pmt->subtype = subtype;
  }
  return S_OK;
}

}  // namespace qmdshow::ff
