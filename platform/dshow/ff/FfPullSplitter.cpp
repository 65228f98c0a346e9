// The pull splitter: an input pin "Input" that reads the upstream IAsyncReader.
// The demuxer opens in the input's CompleteConnect (a failed open refuses the
// connection) and the output pins live until the input disconnects.
#include <cstring>

#include "platform/dshow/ff/FfSplitter.h"
#include "platform/dshow/NewObject.h"

namespace qmdshow::ff {

namespace {

// Bytes through IAsyncReader::SyncRead (thread-safe on the source's side).
class AsyncReaderSource : public FfByteSource {
 public:
  // Takes its own reference, so the reader stays valid while the demuxer uses it, whatever the
  // input pin does with its own.
  explicit AsyncReaderSource(IAsyncReader* reader) : m_reader(reader) { m_reader->AddRef(); }
  ~AsyncReaderSource() override { m_reader->Release(); }

  // Returns the bytes read, 0 at or past the end, or a negative AVERROR.
  int Read(int64_t position, uint8_t* buffer, int size) override {
    int64_t total = Size();
    if (total < 0) return AVERROR(EIO);
    if (position >= total || size <= 0) return 0;
    // Cuts the request at the end of the stream: with 1000 bytes in total, 512 asked at position
    // 900 become 100.
    int64_t n = std::min<int64_t>(size, total - position);
    HRESULT hr = m_reader->SyncRead(position, static_cast<LONG>(n), buffer);
    if (hr != S_OK && hr != S_FALSE) return AVERROR(EIO);
    return static_cast<int>(n);
  }
  // Uses the total length and not the part available so far. A failure shows as a negative value,
  // which Read checks for.
  int64_t Size() override {
    LONGLONG total = 0, available = 0;
    if (FAILED(m_reader->Length(&total, &available))) return AVERROR(EIO);
    return total;
  }

 private:
  IAsyncReader* m_reader;
};

// A RIFF CDXA file (a Video CD's .dat): a 44-byte header, then 2,352-byte
// sectors of a 24-byte sync, header and subheader, 2,324 data bytes and a
// 4-byte error code. Reads see only the data bytes.
class CdxaSource : public FfByteSource {
 public:
  static constexpr int64_t kHeader = 44, kSector = 2352, kSectorHead = 24, kData = 2324;

  explicit CdxaSource(std::unique_ptr<FfByteSource> inner) : m_inner(std::move(inner)) {}

  // Compares the RIFF tag and the form type at byte 8; the size field between them is not looked
  // at. It must see the raw source, before any wrapping.
  static bool Detect(FfByteSource& source) {
    uint8_t head[12] = {};
    return source.Read(0, head, 12) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "CDXA", 4) == 0;
  }

  // Position counts data bytes only. Position 5000 lies in sector 2 at offset 352, which is byte
  // 44 + 2 * 2352 + 24 + 352 = 5124 of the file.
  int Read(int64_t position, uint8_t* buffer, int size) override {
    int64_t logical = Size();
    if (logical < 0) return static_cast<int>(logical);
    int done = 0;
    while (done < size && position < logical) {
      int64_t sector = position / kData, offset = position % kData;
      // A chunk ends at the latest with its sector's data, so no single read runs into the error
      // code or the next sector's header.
      int64_t chunk = std::min<int64_t>({kData - offset, size - done, logical - position});
      int got = m_inner->Read(kHeader + sector * kSector + kSectorHead + offset, buffer + done, static_cast<int>(chunk));
      // An error after some bytes were copied returns those bytes first; an error on the first
      // chunk is passed on.
      if (got < 0) return done ? done : got;
      if (got == 0) break;
      done += got;
      position += got;
    }
    return done;
  }
  int64_t Size() override {
    int64_t total = m_inner->Size();
    if (total < 0) return total;
    if (total <= kHeader) return 0;
    int64_t body = total - kHeader;
    int64_t full = body / kSector, rest = body % kSector;
    // A cut last sector counts with the data it has: a rest of 1000 bytes adds 976, one of 20
    // bytes adds 0, and the upper limit keeps the error code out.
    return full * kData + std::clamp<int64_t>(rest - kSectorHead, 0, kData);
  }

 private:
  std::unique_ptr<FfByteSource> m_inner;
};

class FfPullSplitter;

// Ties the splitter's life to the connection: CheckConnect fetches the reader, CompleteConnect
// opens the demuxer on it, and BreakConnect closes the demuxer and gives the reader back.
class FfPullInputPin : public CBasePin {
 public:
  FfPullInputPin(FfPullSplitter* filter, CCritSec* lock, HRESULT* phr);
  ~FfPullInputPin() override {
    if (m_reader) m_reader->Release();
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  // Nothing is pushed into this pin, so flush calls have nothing to discard here.
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }

 private:
  // A plain pointer without a reference; the pin is a member of the filter and cannot outlive it.
  FfPullSplitter* m_splitter;
  IAsyncReader* m_reader = nullptr;  // during the connection, AddRef'd
};

class FfPullSplitter : public FfSplitterCore {
 public:
  FfPullSplitter(const FfApi& api, const SplitterProfile& profile, LPUNKNOWN outer, HRESULT* phr)
      : FfSplitterCore(api, profile, outer, phr), m_input(this, &m_filterLock, phr) {}
  // Closes here, while m_input still exists; the base destructor runs only after the members of
  // this class are gone.
  ~FfPullSplitter() override { CloseSource(); }

  HRESULT Open(IAsyncReader* reader, const GUID& subtype) {
    std::unique_ptr<FfByteSource> source = std::make_unique<AsyncReaderSource>(reader);
    // The raw sector layout is recognised by the agreed subtype or, when the upstream filter does
    // not name it, by the file's first bytes. The wrapper takes over the plain source.
    if (subtype == MEDIASUBTYPE_MPEG1VideoCD || CdxaSource::Detect(*source))
      source = std::make_unique<CdxaSource>(std::move(source));
    return OpenSource(std::move(source), subtype);
  }
  void Close() { CloseSource(); }
  const SplitterProfile& Profile() const { return m_profile; }

 protected:
  int InputPinCount() override { return 1; }
  CBasePin* InputPin() override { return &m_input; }

 private:
  FfPullInputPin m_input;
};

FfPullInputPin::FfPullInputPin(FfPullSplitter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(L"Splitter input pin", filter, lock, phr, L"Input", PINDIR_INPUT), m_splitter(filter) {}

// Only streams are accepted. A profile without subtypes takes any; otherwise the subtype has to
// match one of its list.
HRESULT FfPullInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (pmt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  const std::vector<GUID>& subtypes = m_splitter->Profile().inputSubtypes;
  if (subtypes.empty()) return S_OK;
  for (const GUID& s : subtypes) {
    if (pmt->subtype == s) return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers a single type, a stream with no particular subtype set.
HRESULT FfPullInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Stream);
  return S_OK;
}

HRESULT FfPullInputPin::CheckConnect(IPin* pPin) {
  // The base class checks first, so a pin it refuses is not asked for its interface.
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IAsyncReader* reader = nullptr;
  hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  if (FAILED(hr) || !reader) return E_NOINTERFACE;
  // A check may run several times before a connection succeeds, so a reader kept from an earlier
  // attempt is released before it is replaced. The new one keeps the reference from
  // QueryInterface.
  if (m_reader) m_reader->Release();
  m_reader = reader;
  return S_OK;
}

HRESULT FfPullInputPin::CompleteConnect(IPin* pReceivePin) {
  (void)pReceivePin;
  if (!m_reader) return E_UNEXPECTED;
  // m_mt is the media type agreed for this connection; its subtype steers the choice of demuxer.
  return m_splitter->Open(m_reader, m_mt.subtype);
}

HRESULT FfPullInputPin::BreakConnect() {
  // Closing stops the threads that read and disconnects the output pins. The reader can be missing
  // when a connection attempt ended early, hence the check.
  m_splitter->Close();
  if (m_reader) {
    m_reader->Release();
    m_reader = nullptr;
  }
  return S_OK;
}

}  // namespace

HRESULT CreatePullSplitter(const FfApi& api, const SplitterProfile& profile, IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<FfPullSplitter>(outer, riid, ppv, api, profile);
}

}  // namespace qmdshow::ff
