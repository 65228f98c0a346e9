// The file writer (see FileWriterFilter.h).
#include "platform/dshow/ff/FileWriterFilter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/dshow/NewObject.h"
#include "platform/dshow/Streams.h"
#include "platform/win/Kernel.h"
#include "platform/dshow/ff/FfWriterCommon.h"

namespace qmdshow::ff {
namespace {

// Takes stream samples on one input pin and writes them at byte offsets into a file. WriterPin
// passes each accepted sample to FileWriter::Write and turns end of stream into EC_COMPLETE. A
// name must be set before Pause leaves Stopped, as that step opens the file; Stop lets the
// upstream filter finish, stops the base filter, then closes. The filter lock covers state changes
// and the name, while a separate file mutex covers the descriptor, so samples can still arrive
// while Stop holds the filter lock.
void Log(const std::string& line) { OutputDebugString(("FileWriter: " + line + "\n").c_str()); }

class FileWriter;

class WriterPin final : public CBaseInputPin {
 public:
  WriterPin(FileWriter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt && pmt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType*) override {
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;

 private:
  FileWriter* filter_;
};

class FileWriter final : public CBaseFilter, public IFileSinkFilter {
 public:
  FileWriter(IUnknown* outer, HRESULT* phr) : CBaseFilter(L"FileWriter", outer, &lock_, CLSID_FileWriter, phr) {
    pin_ = std::make_unique<WriterPin>(this, &lock_, phr);
  }
  // Covers a filter destroyed without a Stop; CloseFile does nothing when no descriptor is open.
  ~FileWriter() override { CloseFile(); }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }

  HRESULT STDMETHODCALLTYPE Pause() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&lock_);
      // Only the step out of Stopped opens and truncates the file. A Pause from Running keeps the
      // descriptor and the data written so far.
      if (IsStopped()) {
        if (fileName_.empty()) {
          Log("Pause: no file name set");
          return E_FAIL;
        }
        std::string name = qmwin::ToUtf8(fileName_);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
          Log("cannot create \"" + name + "\": " + std::strerror(errno));
          return E_FAIL;
        }
        // Descriptor, end and failure flag change together under the file mutex. The guard ends
        // with this block, which matters because CloseFile below takes the same non-recursive
        // mutex.
        std::lock_guard<std::mutex> file(fileMutex_);
        fd_ = fd;
        end_ = 0;
        failed_ = false;
      }
      HRESULT hr = CBaseFilter::Pause();
      if (FAILED(hr)) CloseFile();
      return hr;
    });
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&lock_);
      // Must come before the base Stop and CloseFile, because Finish may send samples that still
      // have to pass through Receive and Write.
      if (!IsStopped()) FinishUpstream();
      HRESULT hr = CBaseFilter::Stop();
      CloseFile();
      return hr;
    });
  }

  HRESULT STDMETHODCALLTYPE SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
    if (!name) return E_POINTER;
    return qmcom::Guarded([&] {
      CAutoLock lock(&lock_);
      if (!*name) {
        Log("SetFileName: an empty name is refused");
        return E_INVALIDARG;
      }
      fileName_ = name;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* pmt) override {
    CAutoLock lock(&lock_);
    return CopySinkFileName(fileName_, name, pmt);
  }

  // The input's samples: only the file lock, never the filter lock.
  HRESULT Write(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
    const LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, end = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
    // Held over the whole write, so CloseFile cannot close the descriptor between two partial
    // writes.
    std::lock_guard<std::mutex> file(fileMutex_);
    if (fd_ < 0) return VFW_E_WRONG_STATE;
    // After one failed write every later sample is refused, until a Pause from Stopped clears the
    // flag.
    if (failed_) return E_FAIL;
    if (timed && start < 0) {
      Log("a sample at a negative offset is refused");
      return E_INVALIDARG;
    }
    // The start time is a byte offset, not a time. With 100 bytes written from 0, an untimed
    // sample of 50 bytes goes to 100 and moves end_ to 150; a timed one at 0 then overwrites the
    // start and leaves end_ at 150.
    off_t at = timed ? static_cast<off_t>(start) : end_;
    LONG done = 0;
    while (done < length) {
      // pwrite may take only part: if 600 of 1000 bytes are written, the next round writes 400 at
      // offset at + 600. An interrupted call is repeated unchanged.
      ssize_t n = ::pwrite(fd_, data + done, static_cast<size_t>(length - done), at + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A return of 0 sets no errno, so it is reported as EIO.
        Log(std::string("write failed: ") + std::strerror(n < 0 ? errno : EIO));
        failed_ = true;
        return E_FAIL;
      }
      done += static_cast<LONG>(n);
    }
    if (at + length > end_) end_ = at + length;
    return S_OK;
  }
  void Ended() { NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this))); }

 private:
  // What the filter upstream still holds reaches the file before it closes.
  void FinishUpstream() {
    IPin* peer = pin_->GetConnected();
    if (!peer) return;
    PIN_INFO info{};
    // QueryPinInfo hands out a counted reference to the filter, released at the end; the peer from
    // GetConnected is not counted.
    if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return;
    IQmStreamFinish* finish = nullptr;
    if (SUCCEEDED(info.pFilter->QueryInterface(IID_IQmStreamFinish, reinterpret_cast<void**>(&finish))) && finish) {
      if (FAILED(finish->Finish())) Log("the stream upstream could not be finished");
      finish->Release();
    }
    info.pFilter->Release();
  }
  // Resetting fd_ to -1 makes a second call harmless and makes Write return VFW_E_WRONG_STATE.
  void CloseFile() {
    std::lock_guard<std::mutex> file(fileMutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  CCritSec lock_;
  std::unique_ptr<WriterPin> pin_;
  std::wstring fileName_;
  // Guards fd_, end_ and failed_. Where both locks are needed, lock_ is taken first.
  std::mutex fileMutex_;
  int fd_ = -1;
  off_t end_ = 0;
  bool failed_ = false;
};

WriterPin::WriterPin(FileWriter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"File writer input", filter, lock, phr, L"in"), filter_(filter) {}

HRESULT WriterPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Anything but S_OK, including the success code S_FALSE, goes back to the caller and nothing is
  // written.
  if (hr != S_OK) return hr;
  return qmcom::Guarded([&] { return filter_->Write(sample); });
}

HRESULT WriterPin::EndOfStream() {
  HRESULT hr = CBaseInputPin::EndOfStream();
  if (SUCCEEDED(hr)) filter_->Ended();
  return hr;
}

}  // namespace

HRESULT CreateFileWriter(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<FileWriter>(outer, riid, ppv);
}

void FileWriterClasses(std::vector<qmcom::BuiltinClass>& classes) {
  // MERIT_DO_NOT_USE keeps the filter out of automatic graph building, so it has to be created by
  // its CLSID.
  classes.push_back({CLSID_FileWriter, L"File writer", &CreateFileWriter, MERIT_DO_NOT_USE,
                     CLSID_LegacyAmFilterCategory, {{MEDIATYPE_Stream, GUID_NULL}}, {}});
}

}  // namespace qmdshow::ff
