// "FileWriter": writes the byte stream of its input "in" (MEDIATYPE_Stream,
// any subtype) to the file set through IFileSinkFilter. Each sample is written
// at the byte offset its start time gives (a sample without times follows the
// data written so far), so a multiplexer can rewrite its header at the end.
// The file is created anew at the Pause from Stopped and closed at Stop; end
// of stream gives EC_COMPLETE.
#pragma once

#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"

namespace qmdshow::ff {

inline constexpr CLSID CLSID_FileWriter = MakeGuid("{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}");

// Offered by a filter upstream of the file writer that still holds data at
// Stop (the multiplexer's trailer): the writer calls Finish on its peer's
// filter before it closes the file, while it still takes samples.
inline constexpr IID IID_IQmStreamFinish = MakeGuid("{3C1F6B52-0E7D-4A55-9C4B-7F2A61D8E5B3}");
struct IQmStreamFinish : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Finish() = 0;  // 3

 protected:
  ~IQmStreamFinish() = default;
};

HRESULT CreateFileWriter(IUnknown* outer, REFIID riid, void** ppv);

void FileWriterClasses(std::vector<qmcom::BuiltinClass>& classes);

}  // namespace qmdshow::ff
