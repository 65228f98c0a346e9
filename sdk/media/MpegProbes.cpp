// The MPEG probes of the playback graph: the chroma format a demultiplexer
// announces, the program-stream check and the frame-accurate duration.
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "platform/dshow/Streams.h"
#include "sdk/media/BitReader.h"
#include "sdk/media/FilterGraph.h"
#include "sdk/media/MpegPsFile.h"

namespace {

template <class T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A pin whose direction cannot be read does not count as free, while one whose ConnectedTo fails
// does, since that is how an unconnected pin answers. The peer reference ConnectedTo hands out
// must be released here.
bool IsFreeOutput(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return false;
  IPin* peer = nullptr;
  const HRESULT hr = pin->ConnectedTo(&peer);
  if (SUCCEEDED(hr) && peer) {
    peer->Release();
    return false;
  }
  return true;
}

// The chroma_format of the sequence extension in the stored sequence header
// (1 with it in *pnChroma, 0 when there is none), or VFW_E_TYPE_NOT_ACCEPTED.
HRESULT ChromaOfSequenceHeader(const AM_MEDIA_TYPE* mt, int* pnChroma) {
  // Bytes in front of the stored header. A shorter format block is left with S_FALSE before any of
  // its fields is read.
  const ULONG fixed = static_cast<ULONG>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  if (mt->pbFormat == nullptr || mt->cbFormat < fixed) return S_FALSE;
  const MPEG2VIDEOINFO* info = reinterpret_cast<const MPEG2VIDEOINFO*>(mt->pbFormat);
  // The stored header never reaches past the format block.
  ULONG size = info->cbSequenceHeader;
  if (size > mt->cbFormat - fixed) size = mt->cbFormat - fixed;
  // Keeps the length positive when it is cast to int for the reader.
  if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
  const BYTE* seq = MPEG2_SEQUENCE_INFO(info);
  // This tests the declared length, not the clamped one: a declared header must have its 00 00 01
  // prefix inside the block, while a declared length of 0 passes and ends in S_FALSE below.
  if (info->cbSequenceHeader != 0 && (size < 3 || seq[0] != 0 || seq[1] != 0 || seq[2] != 1))
    return VFW_E_TYPE_NOT_ACCEPTED;
  CBitReader reader(seq, static_cast<int>(size));
  BYTE code = 0;
  while (reader.GetBytePosition() < reader.GetSize() && code != 0xB5 && FindStartCode(reader, code, size)) {
  }
  if (code != 0xB5) return S_FALSE;
  // The fields skipped here take 4 + 1 + 3 + 4 + 1 = 13 bits; the next two are chroma_format,
  // where 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4.
  reader.ReadBits(4);  // extension start code identifier
  reader.ReadBits(1);  // profile and level
  reader.ReadBits(3);
  reader.ReadBits(4);
  reader.ReadBits(1);  // progressive sequence
  *pnChroma = static_cast<int>(reader.ReadBits(2));
  return S_OK;
}

}  // namespace

// The result carries two things: a negative value is a failure, 0 means no chroma format was
// found, and a positive value is the format itself. A later free output pin that announces one
// overwrites an earlier pin's.
HRESULT CFilterGraph::GetMpeg2ChromaFormat(IBaseFilter* pDemultiplexer) {
  if (pDemultiplexer == nullptr) return E_POINTER;
  HRESULT result = 0;
  IEnumPins* pins = nullptr;
  HRESULT hr = pDemultiplexer->EnumPins(&pins);
  if (FAILED(hr) || pins == nullptr) return FAILED(hr) ? hr : E_FAIL;
  IPin* pin = nullptr;
  bool done = false;
  while (!done && pins->Next(1, &pin, nullptr) == S_OK && pin) {
    if (IsFreeOutput(pin)) {
      IEnumMediaTypes* types = nullptr;
      if (FAILED(pin->EnumMediaTypes(&types)) || types == nullptr) {
        done = true;  // the probe ends with what it has
      } else {
        AM_MEDIA_TYPE* mt = nullptr;
        while (types->Next(1, &mt, nullptr) == S_OK && mt) {
          const bool video = mt->majortype == MEDIATYPE_Video;
          if (video && mt->formattype == FORMAT_MPEG2Video) {
            int chroma = 0;
            const HRESULT seq = ChromaOfSequenceHeader(mt, &chroma);
            if (seq == VFW_E_TYPE_NOT_ACCEPTED) {
              result = seq;
              done = true;
            } else if (seq == S_OK) {
              result = chroma;
            }
          }
          // The type must be freed before the break below, which also ends the list for a video
          // type of another format.
          DeleteMediaType(mt);
          mt = nullptr;
          if (video) break;  // only the first video type counts
        }
        types->Release();
      }
    }
    ReleaseAndClear(pin);
  }
  ReleaseAndClear(pin);
  pins->Release();
  return result;
}

// Returns 0 without opening the file or writing the duration when there is nothing to test.
// AnalyzeFile takes 0 as passed and goes on to open the graph.
int CFilterGraph::CheckProgramStream(const wchar_t* pszPath, unsigned int nDepth, LONGLONG* pllVideoDuration) {
  if (pszPath == nullptr) return 0;
  const wchar_t* dot = std::wcsrchr(pszPath, L'.');
  if (dot == nullptr) return 0;
  CString ext;
  for (const wchar_t* c = dot + 1; *c; ++c) ext += static_cast<wchar_t>(std::towlower(*c));
  const bool ps = ext == L"mpg" || ext == L"dat" || ext == L"vob" || ext == L"m2p";
  if (!ps || nDepth > 100) return 0;
  LONGLONG ignored = 0;
  CMpegPsFile file{CString(pszPath)};
  return file.CheckFile(ext, static_cast<int>(nDepth), pllVideoDuration ? pllVideoDuration : &ignored);
}

// A file that does not open leaves both outputs untouched. After that pInfo is cleared even when
// the scan fails, but the duration is written only on success.
int CFilterGraph::ScanProgramStreamDuration(const wchar_t* pszPath, LONGLONG* pllDuration, GraphFileInformation* pInfo) {
  if (pszPath == nullptr) return 0;
  CMpegPsFile file{CString(pszPath)};
  if (!file.Open()) return 0;
  int version = 0;
  ULONGLONG firstPack = 0;
  float rate = 0.0f;
  LONGLONG duration = 0;
  int ok = file.DetectMpegVersion(&version, &firstPack);
  if (ok && version == 2) {
    // The rate test also protects the division by rate below.
    ok = file.GetMpeg2FrameRate(&rate) && rate > 0.0f && file.GetMpeg2Duration(&duration, rate, firstPack);
  } else if (ok) {
    ok = file.GetMpeg1FrameRate(&rate) && rate > 0.0f && file.GetMpeg1Duration(&duration, rate, firstPack);
  }
  if (pInfo) std::memset(pInfo, 0, sizeof *pInfo);
  if (ok) {
    if (pllDuration) *pllDuration = duration;
    if (pInfo) {
      // Durations are in 100 ns units. At 25 frames per second a frame is 400000, so 36610800000
      // becomes 1 h, 1 min, 1 s and 800000 / 400000 = 2 frames.
      const LONGLONG frame = static_cast<LONGLONG>(10000000.0 / static_cast<double>(rate));
      pInfo->nHours = static_cast<uint32_t>(duration / 36000000000LL);
      pInfo->nMinutes = static_cast<uint32_t>((duration / 600000000LL) % 60);
      pInfo->nSeconds = static_cast<uint32_t>((duration / 10000000LL) % 60);
      pInfo->nFrames = frame > 0 ? static_cast<uint32_t>((duration % 10000000LL) / frame) : 0;
    }
  }
  file.Close();
  return ok ? 1 : 0;
}
