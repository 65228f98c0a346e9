// The source-splitter: IFileSourceFilter, with the output pins made by Load
// and kept until the filter dies. Reads go straight to the file (pread).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dshow/ff/FfSplitter.h"
#include "platform/win/Kernel.h"
#include "platform/dshow/NewObject.h"

namespace qmdshow::ff {

namespace {

// Opens a local file and feeds it to the splitter core as a byte source addressed by position.
// Load opens and checks the file, wraps the descriptor in a byte source and hands that to
// OpenSource, so later reads come through Read and Size. The path is stored for GetCurFile only
// after OpenSource succeeds, and a filter that has loaded one file takes no other.
class FileSource : public FfByteSource {
 public:
  explicit FileSource(int fd) : m_fd(fd) {}
  ~FileSource() override { ::close(m_fd); }
  // Returns 0 at the end of the file and passes a short count on as it is. A read interrupted by a
  // signal is repeated; other errors become AVERROR(EIO).
  int Read(int64_t position, uint8_t* buffer, int size) override {
    for (;;) {
      ssize_t n = ::pread(m_fd, buffer, static_cast<size_t>(size), position);
      if (n >= 0) return static_cast<int>(n);
      if (errno != EINTR) return AVERROR(EIO);
    }
  }
  // Asks the system on each call, so the size of a file that is still growing stays current.
  int64_t Size() override {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return AVERROR(EIO);
    return st.st_size;
  }

 private:
  int m_fd;
};

class FfFileSplitter : public FfSplitterCore, public IFileSourceFilter {
 public:
  FfFileSplitter(const FfApi& api, const SplitterProfile& profile, LPUNKNOWN outer, HRESULT* phr)
      : FfSplitterCore(api, profile, outer, phr) {}
  ~FfFileSplitter() override { CloseSource(); }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return FfSplitterCore::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
    (void)pmt;
    if (!pszFileName) return E_POINTER;
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_filterLock);
      // Only a successful Load sets the flag, so a failed one can pass this check again.
      if (m_loaded) return E_UNEXPECTED;
      std::string path = qmwin::ToUtf8(pszFileName);
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        std::string line = qmwin::ToUtf8(m_profile.name) + ": cannot open " + path + " (" + std::strerror(errno) + ")\n";
        OutputDebugString(line.c_str());
        return E_FAIL;
      }
      struct stat st {};
      // Directories, pipes and devices are refused, because Size relies on st_size and Read on
      // pread. Nothing owns the descriptor yet, so this branch must close it itself.
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        std::string line = qmwin::ToUtf8(m_profile.name) + ": " + path + " is not a regular file\n";
        OutputDebugString(line.c_str());
        return E_FAIL;
      }
      // From here FileSource owns fd and closes it in its destructor.
      HRESULT hr = OpenSource(std::make_unique<FileSource>(fd), GUID_NULL);
      if (FAILED(hr)) return hr;
      m_loaded = true;
      m_fileName = pszFileName;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_filterLock);
    *ppszFileName = nullptr;
    if (pmt) std::memset(pmt, 0, sizeof(*pmt));
    if (!m_loaded) return E_FAIL;
    // Counts the terminator too: a three-character name takes four. The caller frees the block
    // with CoTaskMemFree.
    size_t bytes = (m_fileName.size() + 1) * sizeof(wchar_t);
    *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*ppszFileName) return E_OUTOFMEMORY;
    std::memcpy(*ppszFileName, m_fileName.c_str(), bytes);
    if (pmt) {
      pmt->majortype = MEDIATYPE_Stream;
      pmt->subtype = GUID_NULL;
      pmt->formattype = FORMAT_None;
      pmt->bFixedSizeSamples = TRUE;
      pmt->lSampleSize = 1;
    }
    return S_OK;
  }

 private:
  bool m_loaded = false;
  std::wstring m_fileName;
};

}  // namespace

HRESULT CreateFileSplitter(const FfApi& api, const SplitterProfile& profile, IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<FfFileSplitter>(outer, riid, ppv, api, profile);
}

}  // namespace qmdshow::ff
