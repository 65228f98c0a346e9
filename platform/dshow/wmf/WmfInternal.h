// Inside the Windows Media profile stand-in.
#pragma once

#include <string>

#include "platform/dshow/wmf/Wmf.h"

namespace qmwmf {

// A new, empty profile of the given version (E_INVALIDARG for an unknown one).
HRESULT NewProfile(DWORD version, IWMProfile** ppProfile);
// A new stream of that major type and no codec yet.
HRESULT NewStream(REFGUID majorType, IWMStreamConfig** ppConfig);
// The profile as SaveProfile's text, read through the public interfaces only.
HRESULT ProfileToText(IWMProfile* profile, std::wstring* text);
// Parses ProfileToText's form; anything else gives E_INVALIDARG and a log line.
HRESULT ProfileFromText(const WCHAR* text, IWMProfile** ppProfile);
void Log(const std::string& line);

}  // namespace qmwmf
