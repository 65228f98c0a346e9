/*
 * Loads the FFmpeg libraries at run time, holds the encoder's settings and hands finished
 * transport-stream packets to the reader. LoadLibraries must succeed before Api() gives out the
 * entry points or the ring exists, and Release undoes it. The setters check their input and keep
 * the old values when they refuse it. The read side works on a ring shared with the encoder
 * thread: the writer moves the write position, the reader moves the read position, and the
 * distance between them is what can be read.
 */
#include "sdk/ts/FFmpegEncoderPro.h"

#include <algorithm>
#include <cstring>

#include "platform/win/Library.h"
#include "sdk/api/LogFile.h"
#include "sdk/imaging/core/FastMemory.h"
#include "sdk/ts/FFmpegApi.h"

// Each item of QM_FFMPEG_ENTRY_POINTS becomes a row with its library index, its name as text and a
// lambda that casts the address to the declared function's own type. LoadLibraries walks this
// table, so an added item is looked up and required without further code.
const FFmpegEntryPoint* FFmpegEntryPoints(int* pnCount) {
#define QM_FFMPEG_ENTRY(library, name)                                                    \
  {library, #name, [](FFmpegApi& api, void (*address)()) {                                \
     api.name = reinterpret_cast<decltype(&::name)>(address);    \
   }},
  static const FFmpegEntryPoint kEntries[] = {QM_FFMPEG_ENTRY_POINTS(QM_FFMPEG_ENTRY)};
#undef QM_FFMPEG_ENTRY
  if (pnCount) *pnCount = static_cast<int>(sizeof(kEntries) / sizeof(kEntries[0]));
  return kEntries;
}

namespace {

using Locked = qmwin::CriticalSectionLock;

// The host program's folder, up to and including its last separator.
CString HostFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileName(nullptr, path, MAX_PATH);
  // Without a separator, or when the call fails and n is 0, the result is empty and LoadLibrary
  // later gets the bare file name.
  std::wstring s(path, std::min<DWORD>(n, MAX_PATH));
  size_t slash = s.find_last_of(L"/\\");
  return CString(slash == std::wstring::npos ? std::wstring() : s.substr(0, slash + 1));
}

// The destination must hold 128 bytes: at most 127 are copied, then the terminator. Longer names
// are cut.
void CopyName(char* destination, const char* source) {
  size_t n = strnlen(source, 127);
  std::memcpy(destination, source, n);
  destination[n] = '\0';
}

}  // namespace

CFFmpegEncoderPro::CFFmpegEncoderPro(CLogFile* pLog)
    : m_pLog(pLog), m_pApi(new FFmpegApi) {
  CopyName(m_szProviderName, "NorVane");
  CopyName(m_szServiceName, "测试-1");
  InitializeCriticalSection(&m_csLock);
}

CFFmpegEncoderPro::~CFFmpegEncoderPro() {
  // The thread has to end before Release frees the ring and unloads the code it runs through.
  // m_pApi goes after Release, which still writes to it.
  Stop();
  Release();
  delete m_pApi;
  DeleteCriticalSection(&m_csLock);
}

// Returns 0 so that a caller can report and fail in one statement. The message box holds up the
// caller until it is dismissed.
int CFFmpegEncoderPro::FailLoad(const CString& what) {
  CString text = what + L" failed!";
  MessageBox(nullptr, text.GetString(), L"FFmpegEncoderPro", MB_OK);
  if (m_pLog) m_pLog->Write((L"CFFmpegEncoderPro::LoadLibraries  " + text + L"\n").GetString());
  return 0;
}

int CFFmpegEncoderPro::LoadLibraries(CString strFormatLibrary, CString strCodecLibrary, CString strUtilityLibrary) {
  // The ring pointer is set only after every step has succeeded, so it marks a complete load.
  // After a failed call the next one runs all the steps again, but keeps the libraries it already
  // holds.
  if (m_pTsRing) return 1;  // already loaded
  const CString folder = HostFolder();
  const CString names[3] = {strFormatLibrary, strCodecLibrary, strUtilityLibrary};
  HMODULE* handles[3] = {&m_hFormatLibrary, &m_hCodecLibrary, &m_hUtilityLibrary};
  for (int i = 0; i < 3; ++i) {
    if (*handles[i]) continue;
    CString path = folder + names[i];
    *handles[i] = LoadLibrary(path.GetString());
    if (!*handles[i]) return FailLoad(path);
  }

  // Every entry point the encoder uses must be there.
  FFmpegApi api;
  int count = 0;
  const FFmpegEntryPoint* entries = FFmpegEntryPoints(&count);
  for (int i = 0; i < count; ++i) {
    // nLibrary indexes handles and names alike, so both arrays must keep the order format, codec,
    // utility. Addresses go into a local table, and a missing one leaves *m_pApi untouched.
    FARPROC address = GetProcAddress(*handles[entries[i].nLibrary], entries[i].pszName);
    if (!address) return FailLoad(folder + names[entries[i].nLibrary] + L": " + CString(entries[i].pszName));
    entries[i].Store(api, address);
  }
  // FFmpeg packs the major number above bit 16. It must match because the encoder reads and writes
  // fields of FFmpeg's structures directly, and their layout may change between major versions.
  const unsigned versions[3] = {api.avformat_version() >> 16, api.avcodec_version() >> 16,
                                api.avutil_version() >> 16};
  for (int i = 0; i < 3; ++i) {
    if (versions[i] != kFFmpegMajorVersions[i]) {
      CString what;
      what.Format(L"%s: major version %u, built for %u", names[i].GetString(), versions[i],
                  kFFmpegMajorVersions[i]);
      return FailLoad(folder + what);
    }
  }

  uint8_t* ring = static_cast<uint8_t*>(VirtualAlloc(nullptr, kRingBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  uint8_t* aux = static_cast<uint8_t*>(VirtualAlloc(nullptr, kAuxBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (!ring || !aux) {
    // Neither buffer is in a member yet, so Release could not free the one that was obtained.
    if (ring) VirtualFree(ring, 0, MEM_RELEASE);
    if (aux) VirtualFree(aux, 0, MEM_RELEASE);
    return FailLoad(L"FFmpegEncoderPro buffers");
  }
  CFastMemory fast;
  // The count is in 4-byte words: 19,491,840 / 4 = 4,872,960.
  fast.FillSse2(ring, 0, kRingBytes / 4);
  fast.FillSse2(aux, kAuxFillWord, kAuxBytes / 4);

  *m_pApi = api;
  m_bApiComplete = 1;
  m_pTsRing = ring;
  m_pTsRingEnd = ring + kRingBytes;
  // Equal read and write positions mean an empty ring.
  m_pTsReadPosition = ring;
  m_pTsWritePosition = ring;
  m_pTsMonitorPosition = ring;
  m_pAuxBuffer = aux;
  m_pAuxBufferEnd = aux + kAuxBytes;
  m_pAuxReadPosition = aux;
  return 1;
}

int CFFmpegEncoderPro::Release() {
  // Closing comes first because draining the codecs still needs the entry points and may write to
  // the ring.
  if (m_bOpen) CloseOutput(m_nOutputMode);
  if (m_pTsRing) VirtualFree(m_pTsRing, 0, MEM_RELEASE);
  if (m_pAuxBuffer) VirtualFree(m_pAuxBuffer, 0, MEM_RELEASE);
  m_pTsRing = m_pTsRingEnd = m_pTsMonitorPosition = nullptr;
  m_pTsReadPosition = nullptr;
  m_pTsWritePosition = nullptr;
  m_pAuxBuffer = m_pAuxBufferEnd = m_pAuxReadPosition = nullptr;
  // Api() returns null from here on, before the libraries behind its pointers are unloaded.
  m_bApiComplete = 0;
  *m_pApi = FFmpegApi();
  HMODULE* handles[3] = {&m_hFormatLibrary, &m_hCodecLibrary, &m_hUtilityLibrary};
  for (HMODULE* h : handles) {
    if (*h) FreeLibrary(*h);
    *h = nullptr;
  }
  return 1;
}

int CFFmpegEncoderPro::SetVideoParameters(const VideoEncoderSettings* pSettings) {
  if (!pSettings) return 0;
  m_nFileVideoRate = pSettings->nBitRate;
  m_nFilePixelFormat = pSettings->nPixelFormat;
  m_fFileAspectWidth = pSettings->fAspectWidth;
  m_fFileAspectHeight = pSettings->fAspectHeight;
  return 1;
}

int CFFmpegEncoderPro::SetTsParameters(const TsEncoderSettings* pSettings) {
  if (!pSettings) return 0;
  // Every field is checked before anything is stored: a refused set leaves
  // the settings as they were. The PIDs must be ones the multiplexer can
  // carry beside its own tables (0 to 31 are the tables', 8187 to 8191 are
  // reserved or the null packet's) and all different.
  const TsEncoderSettings& s = *pSettings;
  // The first failing test names the fault. Rates are added in 64 bits so the sum cannot wrap:
  // 4,300,000 + 224,000 = 4,524,000 fits a multiplex rate of 9,000,000.
  const char* fault = nullptr;
  auto pidOk = [](uint32_t pid) { return pid >= kFirstPid && pid <= kLastPid; };
  if (!pidOk(s.dwPmtPid) || !pidOk(s.dwVideoPid) || !pidOk(s.dwAudioPid))
    fault = "a PID outside 32 to 8186";
  else if (s.dwPmtPid == s.dwVideoPid || s.dwPmtPid == s.dwAudioPid || s.dwVideoPid == s.dwAudioPid)
    fault = "two equal PIDs";
  else if (s.dwStreamId1 < 1 || s.dwStreamId1 > 0xFFFF || s.dwStreamId2 < 1 || s.dwStreamId2 > 0xFFFF ||
           s.dwStreamId3 < 1 || s.dwStreamId3 > 0xFFFF)
    fault = "a stream identifier outside 1 to 65535";
  else if (s.dwVideoRate == 0 || s.dwMuxRate > 0x7FFFFFFFu ||
           static_cast<uint64_t>(s.dwVideoRate) + kAudioRate >= s.dwMuxRate)
    fault = "a video rate that does not fit the multiplex rate";
  if (fault) {
    if (m_pLog)
      m_pLog->WriteFormat("CFFmpegEncoderPro::SetTsParameters  refused: %s (PIDs %u %u %u, ids %u %u %u, rates %u %u)",
                          fault, s.dwPmtPid, s.dwVideoPid, s.dwAudioPid, s.dwStreamId1, s.dwStreamId2,
                          s.dwStreamId3, s.dwMuxRate, s.dwVideoRate);
    return 0;
  }
  m_dwTsMuxRate = s.dwMuxRate;
  m_dwTsVideoRate = s.dwVideoRate;
  m_dwAudioRate = kAudioRate;
  m_nReserved = s.nReserved;
  m_dwStreamId[0] = s.dwStreamId1;
  m_dwStreamId[1] = s.dwStreamId2;
  m_dwStreamId[2] = s.dwStreamId3;
  m_dwPmtPid = s.dwPmtPid;
  m_dwVideoPid = s.dwVideoPid;
  m_dwAudioPid = s.dwAudioPid;
  // The 128-byte source fields may lack a terminator. The extra byte supplies one, and it survives
  // the second copy, which writes only the first 128 bytes.
  char name[129];
  std::memcpy(name, s.szProviderName, 128);
  name[128] = '\0';
  CopyName(m_szProviderName, name);
  std::memcpy(name, s.szServiceName, 128);
  CopyName(m_szServiceName, name);
  m_nTsPixelFormat = s.nPixelFormat;
  m_fTsAspectWidth = s.fAspectWidth;
  m_fTsAspectHeight = s.fAspectHeight;
  return 1;
}

// The queues stay the caller's. Pictures are taken from pReady and their records go back through
// pFree, so both are needed.
int CFFmpegEncoderPro::SetVideoQueues(CKvQueue<MediaFrame>* pReady, CKvQueue<MediaFrame>* pFree) {
  if (!pReady || !pFree) return 0;
  m_pVideoReadyQueue = pReady;
  m_pVideoFreeQueue = pFree;
  return 1;
}

int CFFmpegEncoderPro::SetAudioQueues(CKvQueue<MediaFrame>* pReady, CKvQueue<MediaFrame>* pFree) {
  if (!pReady || !pFree) return 0;
  m_pAudioReadyQueue = pReady;
  m_pAudioFreeQueue = pFree;
  return 1;
}

int CFFmpegEncoderPro::SetVideoSize(int nWidth, int nHeight) {
  // The size also sets what FillVideoPicture demands of a queued YUY2 picture: 720 x 576 x 2 =
  // 829,440 bytes.
  if (nWidth > kMaxWidth || nHeight > kMaxHeight) return 0;
  m_nWidth = nWidth;
  m_nHeight = nHeight;
  return 1;
}

// A reader's position must stand on a packet's start (the buffer's end is
// its start again): a packet is never read across the end or half over.
int CFFmpegEncoderPro::SetTsReadPointer(uint8_t* pPosition) {
  if (!pPosition || !m_pTsRing || pPosition < m_pTsRing || pPosition > m_pTsRingEnd ||
      (pPosition - m_pTsRing) % kPacketLength != 0) {
    if (m_pLog && pPosition)
      m_pLog->WriteFormat("CFFmpegEncoderPro::SetTsReadPointer  refused: not a packet's start in the ring");
    return 0;
  }
  // The end is stored as the start, so a stored position can always be read from directly. The
  // release store pairs with the acquire loads of the position.
  m_pTsReadPosition.store(pPosition == m_pTsRingEnd ? m_pTsRing : pPosition, std::memory_order_release);
  return 1;
}

int CFFmpegEncoderPro::SetAuxTsReadPointer(uint8_t* pPosition) {
  if (!pPosition || !m_pAuxBuffer || pPosition < m_pAuxBuffer || pPosition > m_pAuxBufferEnd ||
      (pPosition - m_pAuxBuffer) % kPacketLength != 0)
    return 0;
  m_pAuxReadPosition = pPosition == m_pAuxBufferEnd ? m_pAuxBuffer : pPosition;
  return 1;
}

int CFFmpegEncoderPro::GetReadablePacketCount() {
  if (!m_pTsRing) return 0;
  const uint8_t* w = m_pTsWritePosition.load(std::memory_order_acquire);
  const uint8_t* r = m_pTsReadPosition.load(std::memory_order_acquire);
  if (w == r) return 0;
  // With the writer behind the reader the data wraps. Reader at packet 103,678 and writer at
  // packet 2 gives 2 + 2 = 4 packets.
  size_t bytes = w > r ? static_cast<size_t>(w - r)
                       : static_cast<size_t>(m_pTsRingEnd - r) + static_cast<size_t>(w - m_pTsRing);
  return static_cast<int>(bytes / kPacketLength);
}

int CFFmpegEncoderPro::ReadTsPackets(uint8_t* pDestination, int nMaximum, int nStride) {
  if (!m_bOpen || nMaximum <= 0 || !pDestination || nStride < kPacketLength) return 0;
  int n = GetReadablePacketCount();
  if (n <= 0) return 0;
  // Packets published during the copy wait for the next call.
  int count = std::min(n, nMaximum);
  uint8_t* r = m_pTsReadPosition.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    // With a stride of 204, packet 1 lands at byte 204 and the 16 bytes after each packet are left
    // as they were.
    std::memcpy(pDestination + static_cast<size_t>(i) * nStride, r, kPacketLength);
    r += kPacketLength;
    if (r >= m_pTsRingEnd) r = m_pTsRing;
  }
  Locked lock(&m_csLock);
  // The position moves only after the copy, so the writer does not take these slots as room while
  // they are being read.
  SetTsReadPointer(r);
  return count;
}

int CFFmpegEncoderPro::SetIndexedSetting(int nValue, int /*nIgnored*/, double dValue, int nIndex) {
  // Indexes 1 to 7 use slots 0 to 6. Others store nothing but are still passed to
  // ApplyIndexedSetting, and the result is 0 either way.
  if (nIndex >= 1 && nIndex <= kIndexedSettings) {
    m_indexedSettings[nIndex - 1].nValue = nValue;
    m_indexedSettings[nIndex - 1].dValue = dValue;
  }
  Locked lock(&m_csLock);
  ApplyIndexedSetting(nIndex);
  return 0;
}

int CFFmpegEncoderPro::GetEncodedVideoTime(double* pdSeconds) {
  // The encoder thread sets this once per pass, from the pictures sent before that pass: 50
  // pictures at 25 a second give 2.0.
  if (pdSeconds) *pdSeconds = m_dEncodedVideoTime;
  return 1;
}
