// FileSourceAsync: the file source ("AsyncReader", CLSID_AsyncReader). Load
// opens a regular file read-only; the one output pin "Output" offers
// {MEDIATYPE_Stream, the sniffed subtype, FORMAT_None} and IAsyncReader, whose
// reads run on the caller's thread (pread). It needs no FFmpeg.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"

namespace qmdshow::ff {

// The subtype the first bytes of a file give: MPEG2_PROGRAM, MPEG1System,
// MPEG1VideoCD, MPEG1Video, Avi, WAVE, Asf, MPEG2_TRANSPORT, {08E22ADA} for
// ISO-BMFF and Matroska, GUID_NULL otherwise. head: the file's first bytes
// (at least kSniffBytes when the file has them).
inline constexpr size_t kSniffBytes = 1024;
GUID SniffSubtype(const uint8_t* head, size_t size);

HRESULT CreateFileSource(IUnknown* outer, REFIID riid, void** ppv);

// The file source's built-in class.
void FileSourceClasses(std::vector<qmcom::BuiltinClass>& classes);

}  // namespace qmdshow::ff
