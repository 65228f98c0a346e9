// The file source: one read-only file behind IAsyncReader, with the subtype
// its first bytes give.
#include "platform/dshow/ff/FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>

#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "platform/win/Kernel.h"
#include "platform/dshow/NewObject.h"

namespace qmdshow::ff {

namespace {

// Opens one regular file, derives a stream subtype from its first bytes and serves its contents
// through a single output pin. Load fills in the descriptor, name and subtype, then sets
// m_bLoaded; until then the pin offers no type and refuses reads. Request does its read on the
// calling thread and queues the result, which WaitForNext later pops, while SyncRead and
// SyncReadAligned bypass the queue. The queue and the flush flag share m_QueueMutex, whereas the
// loaded file's fields are read without a lock because they no longer change.
bool At(const uint8_t* head, size_t size, size_t offset, const char* bytes, size_t n) {
  return offset + n <= size && std::memcmp(head + offset, bytes, n) == 0;
}

// The ASF header object's GUID {75B22630-668E-11CF-A6D9-00AA0062CE6C} as stored.
const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

void Log(const std::string& line) { OutputDebugString(("AsyncReader: " + line + "\n").c_str()); }

// Declared early because the pin points back to the filter, while the filter holds the pin by
// value.
class FileSourceAsync;

// "Output": IAsyncReader over the filter's file. Requests are read when they
// are queued and handed back in order by WaitForNext.
class FileSourcePin final : public CBasePin, public IAsyncReader {
 public:
  FileSourcePin(FileSourceAsync* filter, CCritSec* lock, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  // CBasePin
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

  // IAsyncReader
  HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                             IMemAllocator** ppActual) override;
  HRESULT STDMETHODCALLTYPE Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  HRESULT STDMETHODCALLTYPE WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  HRESULT STDMETHODCALLTYPE Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  // IAsyncReader's and IPin's (nobody flushes an output pin through IPin):
  // while flushing, Request fails and WaitForNext hands back what is queued,
  // failed, then VFW_E_WRONG_STATE.
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

 private:
  // Reads the byte range a sample's times give into it (S_FALSE: short at the end).
  HRESULT ReadSample(IMediaSample* sample);

  struct Done {
    IMediaSample* sample;  // AddRef'd
    DWORD_PTR user;
    // The result of the read made in Request, kept so that WaitForNext can report it with the
    // sample.
    HRESULT hr;
  };
  FileSourceAsync* m_pSource;
  std::mutex m_QueueMutex;
  std::condition_variable m_QueueChanged;
  std::deque<Done> m_Done;  // guarded by m_QueueMutex
  bool m_bFlushing = false;  // guarded by m_QueueMutex
};

class FileSourceAsync final : public CBaseFilter, public IFileSourceFilter {
 public:
  FileSourceAsync(IUnknown* outer, HRESULT* phr)
      : CBaseFilter(L"File Source (Async.)", outer, &m_Lock, CLSID_AsyncReader, phr), m_Pin(this, &m_Lock, phr) {}
  ~FileSourceAsync() override {
    // m_fd stays -1 when no Load has succeeded, and then there is nothing to close.
    if (m_fd >= 0) close(m_fd);
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_Pin : nullptr; }

  // IFileSourceFilter
  HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // The file (-1 before Load) and its subtype; fixed once loaded.
  int Fd() const { return m_fd; }
  // The acquire pairs with the release store in Load: a thread that sees true also sees the final
  // m_fd and m_Subtype, without taking m_Lock.
  bool Loaded() const { return m_bLoaded.load(std::memory_order_acquire); }
  const GUID& Subtype() const { return m_Subtype; }

 private:
  CCritSec m_Lock;
  FileSourcePin m_Pin;
  int m_fd = -1;
  std::wstring m_Name;
  GUID m_Subtype = GUID_NULL;
  std::atomic<bool> m_bLoaded{false};
};

// ---------------------------------------------------------------- the filter

HRESULT FileSourceAsync::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  (void)pmt;  // the type always comes from the file's contents
  if (!pszFileName) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_Lock);
    // One filter serves one file for its lifetime. Replacing m_fd here would break the pin's
    // lock-free reads.
    if (m_bLoaded.load()) {
      Log("a file is loaded already; Load refused");
      return E_UNEXPECTED;
    }
    std::string path = qmwin::ToUtf8(pszFileName);
    // O_NONBLOCK: a FIFO or device named as the file must not block the open;
    // only regular files are read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      Log("cannot open \"" + path + "\": " + std::strerror(errno));
      return E_FAIL;
    }
    struct stat st {};
    // The check uses the open descriptor, not the path, so it applies to the very file that will
    // be read. Until m_fd takes over the descriptor, each failure exit has to close it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      Log("\"" + path + "\" is not a regular file");
      close(fd);
      return E_FAIL;
    }
    uint8_t head[kSniffBytes];
    size_t got = 0;
    // pread may return fewer bytes than asked, so the loop runs until the buffer is full or the
    // file ends. A 10-byte file leaves got at 10, and only those bytes are examined.
    while (got < sizeof head) {
      ssize_t n = pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Log("cannot read \"" + path + "\": " + std::strerror(errno));
        close(fd);
        return E_FAIL;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    m_fd = fd;
    m_Name = pszFileName;
    // An empty or unrecognised file still loads; its subtype is then GUID_NULL.
    m_Subtype = SniffSubtype(head, got);
    // Must stay last: once the flag is true, the pin uses the fields above without a lock.
    m_bLoaded.store(true, std::memory_order_release);
    return S_OK;
  });
}

HRESULT FileSourceAsync::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  CAutoLock lock(&m_Lock);
  if (!m_bLoaded.load()) return E_FAIL;
  // The extra one is for the terminating null: a five-character name takes six wide characters.
  size_t bytes = (m_Name.size() + 1) * sizeof(wchar_t);
  auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!name) return E_OUTOFMEMORY;
  std::memcpy(name, m_Name.c_str(), bytes);
  if (pmt) {
    CMediaType type;
    HRESULT hr = m_Pin.GetMediaType(0, &type);
    // Compared with S_OK rather than tested with FAILED, because VFW_S_NO_MORE_ITEMS is a success
    // code that comes without a type. The name has not been handed over yet, so it is freed here
    // and the caller's pointer stays null.
    if (hr != S_OK || FAILED(CopyMediaType(pmt, &type))) {
      CoTaskMemFree(name);
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
  }
  *ppszFileName = name;
  return S_OK;
}

// ---------------------------------------------------------------- the pin

FileSourcePin::FileSourcePin(FileSourceAsync* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(L"Async output pin", filter, lock, phr, L"Output", PINDIR_OUTPUT), m_pSource(filter) {}

HRESULT FileSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (!pMediaType) return E_POINTER;
  // There is exactly one type, at position 0, and none before Load. The success code ends an
  // enumeration without reporting an error.
  if (iPosition > 0 || !m_pSource->Loaded()) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Stream);
  pMediaType->SetSubtype(&m_pSource->Subtype());
  pMediaType->SetFormatType(&FORMAT_None);
  pMediaType->SetTemporalCompression(FALSE);
  return S_OK;
}

HRESULT FileSourcePin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (!m_pSource->Loaded()) return VFW_E_TYPE_NOT_ACCEPTED;  // nothing to offer before Load
  // The subtype must match exactly. GUID_NULL is not treated as a wildcard; it passes only when
  // the file itself was given GUID_NULL.
  if (pmt->majortype != MEDIATYPE_Stream || pmt->subtype != m_pSource->Subtype()) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT FileSourcePin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                        IMemAllocator** ppActual) {
  if (!pProps || !ppActual) return E_POINTER;
  *ppActual = nullptr;
  return qmcom::Guarded([&] {
    // Works on a copy, so the caller's properties are neither adjusted nor updated with the values
    // actually granted.
    ALLOCATOR_PROPERTIES request = *pProps;
    if (request.cbAlign < 1) request.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    // The caller's allocator is used if it accepts the properties, with a reference added for the
    // returned pointer. If it refuses, the code falls through to an allocator of its own.
    if (pPreferred && SUCCEEDED(pPreferred->SetProperties(&request, &actual))) {
      pPreferred->AddRef();
      *ppActual = pPreferred;
      return S_OK;
    }
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(L"Async reader allocator", nullptr, &hr);
    // A new object starts with a count of zero, so this temporary reference keeps it alive through
    // the setup. The release below destroys it if a step failed; otherwise the reference from the
    // interface query remains, owned by the caller.
    allocator->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = allocator->SetProperties(&request, &actual);
    if (SUCCEEDED(hr)) hr = allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppActual));
    allocator->NonDelegatingRelease();
    return hr;
  });
}

HRESULT FileSourcePin::ReadSample(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  if (start < 0 || stop < start) return E_INVALIDARG;
  // Sample times carry byte positions multiplied by UNITS (10,000,000). A start of 20,480,000,000
  // and a stop of 40,960,000,000 mean 2048 bytes from offset 2048.
  LONGLONG position = start / UNITS;
  LONGLONG length = (stop - start) / UNITS;
  // Keeps the read inside the sample's buffer, and also keeps the length small enough for the
  // casts to LONG below.
  if (length > sample->GetSize()) return E_INVALIDARG;
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  LONGLONG total = 0;
  if (FAILED(Length(&total, nullptr))) return E_FAIL;
  // Clips the range to the file's end. With 5000 bytes in the file, 2048 requested at 4096 become
  // 904 and the result is S_FALSE. A start at or beyond the end gives 0 bytes and skips the read.
  LONGLONG available = position >= total ? 0 : std::min(length, total - position);
  hr = available > 0 ? SyncRead(position, static_cast<LONG>(available), buffer) : S_OK;
  if (FAILED(hr)) return hr;
  sample->SetActualDataLength(static_cast<LONG>(available));
  return available < length ? S_FALSE : hr;
}

HRESULT FileSourcePin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  if (!pSample) return E_POINTER;
  {
    // The lock is released before the read, so slow storage does not hold up WaitForNext or
    // BeginFlush.
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (m_bFlushing) return VFW_E_WRONG_STATE;
  }
  HRESULT hr = ReadSample(pSample);
  // Other failures, such as a read error, are queued: Request still returns S_OK and the error
  // comes out of WaitForNext.
  if (hr == E_INVALIDARG) return hr;  // refused: nothing queued
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  // Checked again because BeginFlush may have run during the read; the sample is then not queued
  // and no reference is taken.
  if (m_bFlushing) return VFW_E_WRONG_STATE;
  pSample->AddRef();
  m_Done.push_back({pSample, dwUser, hr});
  m_QueueChanged.notify_all();
  return S_OK;
}

HRESULT FileSourcePin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (!ppSample || !pdwUser) return E_POINTER;
  *ppSample = nullptr;
  *pdwUser = 0;
  std::unique_lock<std::mutex> lock(m_QueueMutex);
  // Flushing counts as ready too, so BeginFlush can release a waiter even when the queue is empty.
  auto ready = [&] { return !m_Done.empty() || m_bFlushing; };
  // INFINITE needs its own branch, since as a number of milliseconds it would run out after about
  // 49.7 days. A timeout of 0 simply polls.
  if (dwTimeout == INFINITE)
    m_QueueChanged.wait(lock, ready);
  else if (!m_QueueChanged.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready))
    return VFW_E_TIMEOUT;
  if (m_Done.empty()) return VFW_E_WRONG_STATE;  // flushing, nothing left
  // With three requests queued during a flush, three calls return a sample with VFW_E_WRONG_STATE
  // and the fourth returns the same code with a null sample. The caller must therefore look at the
  // sample pointer, not just the result, to know when the queue is drained.
  Done d = m_Done.front();
  m_Done.pop_front();
  *ppSample = d.sample;  // the queue's reference passes to the caller
  *pdwUser = d.user;
  // While flushing, requests still queued come back failed.
  return m_bFlushing ? VFW_E_WRONG_STATE : d.hr;
}

HRESULT FileSourcePin::SyncReadAligned(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  // Completes before returning and ignores the flush state, since nothing is queued.
  return ReadSample(pSample);
}

HRESULT FileSourcePin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (!pBuffer && lLength > 0) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  if (!m_pSource->Loaded()) return E_UNEXPECTED;
  int fd = m_pSource->Fd();  // set before Loaded() turns true, then fixed
  LONG got = 0;
  while (got < lLength) {
    // pread takes its own offset and leaves the descriptor's file position alone, so simultaneous
    // reads on the shared descriptor do not disturb each other.
    ssize_t n = pread(fd, pBuffer + got, static_cast<size_t>(lLength - got), static_cast<off_t>(llPosition + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Log(std::string("read failed: ") + std::strerror(errno));
      return E_FAIL;
    }
    if (n == 0) break;
    got += static_cast<LONG>(n);
  }
  // Zeroes the part past the end so the caller does not see stale bytes. Asking for 100 bytes with
  // 40 left gives 40 bytes of data, 60 zeros and S_FALSE.
  if (got < lLength) std::memset(pBuffer + got, 0, static_cast<size_t>(lLength - got));
  return got == lLength ? S_OK : S_FALSE;
}

HRESULT FileSourcePin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (!pTotal && !pAvailable) return E_POINTER;
  if (!m_pSource->Loaded()) return E_UNEXPECTED;
  int fd = m_pSource->Fd();
  struct stat st {};
  // Queried on each call, so a change in file size shows up in the next answer. Total and
  // available are the same value.
  if (fstat(fd, &st) != 0) return E_FAIL;
  if (pTotal) *pTotal = st.st_size;
  if (pAvailable) *pAvailable = st.st_size;
  return S_OK;
}

HRESULT FileSourcePin::BeginFlush() {
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  // The queue is not emptied here, because its samples belong to whoever requested them and go
  // back through WaitForNext.
  m_bFlushing = true;
  m_QueueChanged.notify_all();
  return S_OK;
}

HRESULT FileSourcePin::EndFlush() {
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  // Requests are accepted again. Entries still queued from before the flush now come back with
  // their own read result.
  m_bFlushing = false;
  return S_OK;
}

}  // namespace

GUID SniffSubtype(const uint8_t* head, size_t size) {
  if (!head) return GUID_NULL;
  // The fifth byte separates the two versions: 0x44 has top bits 01 and gives MPEG-2, 0x21 has top
  // bits 0010 and gives MPEG-1. The size test protects head[4] when exactly four bytes are
  // present.
  if (At(head, size, 0, "\x00\x00\x01\xBA", 4) && size > 4) {
    if ((head[4] & 0xC0) == 0x40) return MEDIASUBTYPE_MPEG2_PROGRAM;
    if ((head[4] & 0xF0) == 0x20) return MEDIASUBTYPE_MPEG1System;
    return GUID_NULL;
  }
  // The form name sits at offset 8, after a four-byte size, so at least 12 bytes are needed. A
  // RIFF file of another form ends here with GUID_NULL.
  if (At(head, size, 0, "RIFF", 4)) {
    if (At(head, size, 8, "CDXA", 4)) return MEDIASUBTYPE_MPEG1VideoCD;
    if (At(head, size, 8, "AVI ", 4)) return MEDIASUBTYPE_Avi;
    if (At(head, size, 8, "WAVE", 4)) return MEDIASUBTYPE_WAVE;
    return GUID_NULL;
  }
  if (At(head, size, 0, "\x00\x00\x01\xB3", 4)) return MEDIASUBTYPE_MPEG1Video;
  if (size >= sizeof kAsfHeader && std::memcmp(head, kAsfHeader, sizeof kAsfHeader) == 0) return MEDIASUBTYPE_Asf;
  // Looks for the 0x47 sync byte at the start of five consecutive 188-byte packets, because a
  // single match could be chance. The last one is at offset 752, so at least 753 bytes are needed
  // and kSniffBytes must not drop below that.
  if (size > 752 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47 && head[564] == 0x47 && head[752] == 0x47)
    return MEDIASUBTYPE_MPEG2_TRANSPORT;
  // The "ftyp" mark comes after a four-byte size, hence offset 4. Both signatures lead to the same
  // subtype, so a downstream filter cannot tell them apart by subtype.
  if (At(head, size, 4, "ftyp", 4) || At(head, size, 0, "\x1A\x45\xDF\xA3", 4)) return MEDIASUBTYPE_Container;
  return GUID_NULL;
}

HRESULT CreateFileSource(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<FileSourceAsync>(outer, riid, ppv);
}

void FileSourceClasses(std::vector<qmcom::BuiltinClass>& classes) {
  // MERIT_DO_NOT_USE keeps the filter out of automatic graph building, so it has to be created
  // explicitly. The subtype is registered as GUID_NULL because the real one is known only after
  // Load.
  classes.push_back({CLSID_AsyncReader, L"File Source (Async.)", &CreateFileSource, MERIT_DO_NOT_USE,
                     CLSID_LegacyAmFilterCategory, {}, {{MEDIATYPE_Stream, GUID_NULL}}});
}

}  // namespace qmdshow::ff
