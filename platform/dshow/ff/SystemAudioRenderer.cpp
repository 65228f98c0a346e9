// The system audio renderer (see SystemAudioRenderer.h).
#include "platform/dshow/ff/SystemAudioRenderer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/dshow/Testing.h"
#include "platform/win/Kernel.h"
#include "platform/dshow/NewObject.h"

namespace qmdshow::ff {

namespace {

// Times audio samples through CBaseRenderer and drops them, copying their bytes into a WAV file
// when a tap path is set. The path is process-wide and guarded by g_tapLock: Pause out of Stopped
// copies it and opens the file with the connected format, DoRenderSample appends blocks, and Stop
// closes it. A path set later waits for the next such Pause. Volume and balance are only stored
// and read back, so the tapped bytes carry neither.
constexpr LONG kMinVolume = -10000;  // hundredths of a decibel
constexpr LONG kMaxVolume = 0;
constexpr LONG kBalanceRange = 10000;

std::mutex g_tapLock;
// Callers hold g_tapLock while they use the reference. The function-local static is built on first
// use, so static initialisation order does not matter.
std::wstring& TapPath() {
  static std::wstring path;
  return path;
}

void Log(const std::string& text) { OutputDebugString(("Audio Renderer: " + text + "\n").c_str()); }

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Least significant byte first whatever the host's order: 7716 (0x1E24) becomes 24 1E 00 00.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A WAV file written as the renderer renders: the header is brought up to date
// after every block, so the file is complete whenever it is read.
class WavTap {
 public:
  ~WavTap() { Close(); }
  bool Open(const std::wstring& path, const WAVEFORMATEX& wfx) {
    Close();
    std::string name = qmwin::ToUtf8(path);
    m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
      Log("cannot open the audio tap " + name);
      return false;
    }
    m_wfx = wfx;
    m_bytes = 0;
    return WriteHeader();
  }
  void Append(const uint8_t* data, size_t size) {
    if (m_fd < 0 || size == 0) return;
    // A block that would pass the limit is left out. At the limit itself the RIFF size, m_bytes +
    // 36, is 0xFFFFFF24 and still fits its 32-bit field.
    if (m_bytes + size > 0xFFFFFF00u) return;  // a RIFF file ends at 4 GB
    // The offset comes from m_bytes, so rewriting the header at offset 0 does not move where the
    // next block lands. A short write closes the file before m_bytes grows, and the header still
    // describes the blocks before it.
    if (::pwrite(m_fd, data, size, static_cast<off_t>(kHeaderSize + m_bytes)) != static_cast<ssize_t>(size)) {
      Log("cannot write the audio tap");
      Close();
      return;
    }
    m_bytes += size;
    WriteHeader();
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool IsOpen() const { return m_fd >= 0; }

 private:
  static constexpr size_t kHeaderSize = 44;
  bool WriteHeader() {
    uint8_t h[kHeaderSize];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte head: 7680 bytes of sound give 7716 here, 7680 in
    // the data chunk and a file of 7724 bytes.
    PutLe32(h + 4, static_cast<uint32_t>(36 + m_bytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, m_wfx.wFormatTag == 0xFFFE ? 1 : m_wfx.wFormatTag);
    PutLe16(h + 22, m_wfx.nChannels);
    PutLe32(h + 24, m_wfx.nSamplesPerSec);
    PutLe32(h + 28, m_wfx.nAvgBytesPerSec);
    PutLe16(h + 32, m_wfx.nBlockAlign);
    PutLe16(h + 34, m_wfx.wBitsPerSample);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, static_cast<uint32_t>(m_bytes));
    if (::pwrite(m_fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
      Log("cannot write the audio tap");
      Close();
      return false;
    }
    return true;
  }
  int m_fd = -1;
  WAVEFORMATEX m_wfx{};
  size_t m_bytes = 0;
};

class SystemAudioRenderer final : public CBaseRenderer, public IBasicAudio {
 public:
  SystemAudioRenderer(IUnknown* outer, HRESULT* phr)
      : CBaseRenderer(CLSID_DSoundRender, L"Audio Renderer", outer, phr) {}

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
  }

  // The pin carries the system renderer's name.
  CBasePin* GetPin(int n) override {
    if (n != 0) return nullptr;
    // The pin is made on first request, and the lock keeps two callers from making two. A failed
    // construction leaves m_pInputPin null, so a later call tries again.
    CAutoLock lock(&m_ObjectCreationLock);
    if (!m_pInputPin) {
      HRESULT hr = S_OK;
      auto* pin = new (std::nothrow) CRendererInputPin(this, &hr, L"Audio Input pin (rendered)");
      if (pin && FAILED(hr)) {
        delete pin;
        pin = nullptr;
      }
      m_pInputPin = pin;
    }
    return m_pInputPin;
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt && SystemAudioRendererTakes(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT STDMETHODCALLTYPE Pause() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_InterfaceLock);
      // Only the step out of Stopped opens the tap, so pausing a running graph does not truncate
      // the file. It comes before the base Pause so that the first sample finds the tap open.
      if (m_State == State_Stopped) OpenTap();
      return CBaseRenderer::Pause();
    });
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_InterfaceLock);
      HRESULT hr = CBaseRenderer::Stop();
      // Taken after the interface lock, the same order as in Pause with OpenTap; the reverse order
      // elsewhere could deadlock.
      CAutoLock render(&m_RendererLock);
      m_tap.Close();
      return hr;
    });
  }

  HRESULT DoRenderSample(IMediaSample* sample) override {
    // The sound goes nowhere; the tap keeps a copy.
    if (!m_tap.IsOpen()) return S_OK;
    BYTE* data = nullptr;
    LONG length = sample->GetActualDataLength();
    if (SUCCEEDED(sample->GetPointer(&data)) && data && length > 0) m_tap.Append(data, static_cast<size_t>(length));
    return S_OK;
  }

  // IBasicAudio
  HRESULT STDMETHODCALLTYPE put_Volume(LONG lVolume) override {
    // Both ends are allowed: -10000 and 0 pass, while 1 is refused and leaves the stored value as
    // it was.
    if (lVolume < kMinVolume || lVolume > kMaxVolume) return E_INVALIDARG;
    CAutoLock lock(&m_InterfaceLock);
    m_volume = lVolume;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Volume(LONG* plVolume) override {
    if (!plVolume) return E_POINTER;
    CAutoLock lock(&m_InterfaceLock);
    *plVolume = m_volume;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Balance(LONG lBalance) override {
    if (lBalance < -kBalanceRange || lBalance > kBalanceRange) return E_INVALIDARG;
    CAutoLock lock(&m_InterfaceLock);
    m_balance = lBalance;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Balance(LONG* plBalance) override {
    if (!plBalance) return E_POINTER;
    CAutoLock lock(&m_InterfaceLock);
    *plBalance = m_balance;
    return S_OK;
  }

 private:
  void OpenTap() {
    std::wstring path;
    {
      // The path is copied so that g_tapLock is released before m_RendererLock is taken; this
      // method does not hold both.
      std::lock_guard<std::mutex> lock(g_tapLock);
      path = TapPath();
    }
    CAutoLock render(&m_RendererLock);
    m_tap.Close();
    if (path.empty() || !m_pInputPin || !m_pInputPin->IsConnected()) return;
    const CMediaType& mt = m_pInputPin->CurrentMediaType();
    if (!mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX)) return;
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, mt.pbFormat, sizeof wfx);
    m_tap.Open(path, wfx);
  }

  LONG m_volume = kMaxVolume;
  LONG m_balance = 0;
  WavTap m_tap;  // under m_RendererLock
};

}  // namespace

bool SystemAudioRendererTakes(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx || !type.pbFormat ||
      type.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, type.pbFormat, sizeof wfx);
  if (wfx.nChannels < 1 || wfx.nChannels > 8 || wfx.nSamplesPerSec == 0) return false;
  // A frame of 2 channels at 16 bits needs 4 bytes, one of 6 at 24 bits needs 18. The division
  // rounds down, so 1 channel of 12 bits passes with 1 and is refused by the bit depths below.
  if (wfx.nBlockAlign != wfx.nChannels * wfx.wBitsPerSample / 8) return false;
  // Subtype and format tag must agree; with tag 0xFFFE the subtype alone decides between integer
  // and float depths.
  if (type.subtype == MEDIASUBTYPE_PCM && (wfx.wFormatTag == 1 || wfx.wFormatTag == 0xFFFE))
    return wfx.wBitsPerSample == 8 || wfx.wBitsPerSample == 16 || wfx.wBitsPerSample == 24 ||
           wfx.wBitsPerSample == 32;
  if (type.subtype == MEDIASUBTYPE_IEEE_FLOAT && (wfx.wFormatTag == 3 || wfx.wFormatTag == 0xFFFE))
    return wfx.wBitsPerSample == 32 || wfx.wBitsPerSample == 64;
  return false;
}

HRESULT CreateSystemAudioRenderer(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<SystemAudioRenderer>(outer, riid, ppv);
}

}  // namespace qmdshow::ff

namespace qmdshow::testing {
void SetAudioTap(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(ff::g_tapLock);
  ff::TapPath() = path;
}
}  // namespace qmdshow::testing
