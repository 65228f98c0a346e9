// Profile manager, profiles, stream configurations and mutual exclusions.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/dshow/NewObject.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/wmf/WmfInternal.h"
#include "platform/win/Kernel.h"

namespace qmwmf {

void Log(const std::string& line) { OutputDebugString(("wmf: " + line + "\n").c_str()); }

// Widening to int64_t keeps DWORD values positive: 4294967295 prints as such, not as -1. The 24
// bytes are enough for the longest value, "-9223372036854775808", which takes 20 characters and
// the NUL.
std::string Decimal(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
  return text;
}

// Digits and the minus sign are ASCII, so widening char by char gives the right wide text without
// a code page conversion.
std::wstring WideDecimal(int64_t value) {
  const std::string text = Decimal(value);
  return std::wstring(text.begin(), text.end());
}

namespace {

// CopyStream compares with this exact value to tell a text that grew between two calls from a real
// failure, so the getters and that loop have to keep using the same code.
constexpr HRESULT kInsufficientBuffer = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// Hands text out the usual way: a null buffer asks for the length including
// the NUL; a buffer smaller than that is refused with the length.
template <class Count>
HRESULT CopyText(const std::wstring& text, WCHAR* buffer, Count* count) {
  if (!count) return E_POINTER;
  // With the text "Audio1" this is 7: a count of 6 is refused and becomes 7, a count of 7 gets the
  // text and its NUL.
  const size_t needed = text.size() + 1;
  if (!buffer) {
    *count = static_cast<Count>(needed);
    return S_OK;
  }
  // The incoming count is read here for the first time, so a caller that asks for the length with
  // a null buffer need not set it. The setters limit the text's length so that the count fits
  // Count, a WORD for streams and a DWORD for profiles.
  if (*count < needed) {
    *count = static_cast<Count>(needed);
    return kInsufficientBuffer;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  *count = static_cast<Count>(needed);
  return S_OK;
}

// Says which of the two parameter blocks of a StreamConfig is in use. With None, both parameter
// getters answer E_UNEXPECTED.
enum class Kind { None, Video, Audio };

// One stream's settings. The bit rate and buffer window live in fields of their own, which outrank
// the copies inside the parameter blocks. m_lock guards all fields but m_type, and the object
// calls nothing of a Profile while it holds the lock, so a Profile may call in here under its own
// lock.
class StreamConfig final : public CUnknown, public IWMStreamConfig {
 public:
  StreamConfig(REFGUID type, LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"WM stream config", outer, phr), m_type(type) {}
  DECLARE_IUNKNOWN

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IWMStreamConfig) return GetInterface(static_cast<IWMStreamConfig*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // Spreads the block's bit rate and window to the separate fields too, overwriting what
  // SetBitrate or SetBufferWindow had put there. A caller with its own values for them has to set
  // them after this call, as CopyStream does.
  void SetVideo(const VideoParams& v) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_kind = Kind::Video;
    m_video = v;
    m_bitrate = v.bitrate;
    m_bufferWindow = v.bufferWindow;
  }
  void SetAudio(const AudioParams& a) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_kind = Kind::Audio;
    m_audio = a;
    m_bitrate = a.bitrate;
    m_bufferWindow = a.bufferWindow;
  }

  HRESULT STDMETHODCALLTYPE GetStreamType(GUID* type) override {
    if (!type) return E_POINTER;
    *type = m_type;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* number) override {
    if (!number) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *number = m_number;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD number) override {
    // Zero is refused because a stream that has not been numbered yet reports 0.
    if (number < 1 || number > kMaxStreamNumber) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    m_number = number;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR* name, WORD* count) override {
    return qmcom::Guarded([&] {
      // Held over both the size check and the copy, so the name cannot change length between them.
      std::lock_guard<std::mutex> lock(m_lock);
      return CopyText(m_name, name, count);
    });
  }
  HRESULT STDMETHODCALLTYPE SetStreamName(const WCHAR* name) override { return SetText(name, &m_name); }
  HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* name, WORD* count) override {
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(m_lock);
      return CopyText(m_connection, name, count);
    });
  }
  HRESULT STDMETHODCALLTYPE SetConnectionName(const WCHAR* name) override { return SetText(name, &m_connection); }
  HRESULT STDMETHODCALLTYPE GetBitrate(DWORD* bitrate) override {
    if (!bitrate) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *bitrate = m_bitrate;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBitrate(DWORD bitrate) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bitrate = bitrate;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD* window) override {
    if (!window) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *window = m_bufferWindow;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD window) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bufferWindow = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVideoParams(VideoParams* params) override {
    if (!params) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    // Besides refusing audio streams and streams without a codec, this answer is how CopyStream
    // finds out what kind of stream it is reading.
    if (m_kind != Kind::Video) return E_UNEXPECTED;
    *params = m_video;
    // m_video may hold older figures: after SetVideo with 384000 and then SetBitrate(500000), the
    // block still says 384000 and the caller must get 500000.
    params->bitrate = m_bitrate;
    params->bufferWindow = m_bufferWindow;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAudioParams(AudioParams* params) override {
    if (!params) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_kind != Kind::Audio) return E_UNEXPECTED;
    *params = m_audio;
    params->bitrate = m_bitrate;
    params->bufferWindow = m_bufferWindow;
    return S_OK;
  }

 private:
  // Shared by the two name setters. The text is measured before the lock is taken, and a refused
  // text leaves the field as it was.
  HRESULT SetText(const WCHAR* text, std::wstring* field) {
    if (!text) return E_POINTER;
    return qmcom::Guarded([&] {
      const size_t length = wcsnlen(text, 0x10000);
      // A length of 65534 passes, since with the NUL it makes 65535, the largest WORD. 65535 is
      // refused, as is anything longer, for which wcsnlen stops at 65536.
      if (length >= 0xFFFF) return E_INVALIDARG;  // the length must fit a WORD with its NUL
      std::lock_guard<std::mutex> lock(m_lock);
      field->assign(text, length);
      return S_OK;
    });
  }

  // Fixed at construction, which is why GetStreamType reads it without the lock.
  const GUID m_type;
  std::mutex m_lock;
  Kind m_kind = Kind::None;
  // 0 means not numbered yet; SetStreamNumber cannot bring that state back.
  WORD m_number = 0;
  std::wstring m_name;
  std::wstring m_connection;
  DWORD m_bitrate = 0;
  DWORD m_bufferWindow = 0;
  VideoParams m_video{};
  AudioParams m_audio{};
};

// A type and a list of stream numbers. It knows nothing of the profile: whether the numbers name
// real streams is checked by Profile::AddMutualExclusion, when the exclusion is added.
class MutualExclusion final : public CUnknown, public IWMMutualExclusion {
 public:
  MutualExclusion(LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"WM mutual exclusion", outer, phr) {}
  DECLARE_IUNKNOWN

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IWMMutualExclusion) return GetInterface(static_cast<IWMMutualExclusion*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetType(GUID* type) override {
    if (!type) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *type = m_type;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetType(REFGUID type) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_type = type;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreams(WORD* numbers, WORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    // Fits a WORD, because AddStream lets in each number from 1 to kMaxStreamNumber at most once.
    const WORD have = static_cast<WORD>(m_streams.size());
    if (!numbers) {
      *count = have;
      return S_OK;
    }
    // A buffer that is too small is left untouched; the caller learns the needed count and can
    // call again.
    if (*count < have) {
      *count = have;
      return kInsufficientBuffer;
    }
    std::copy(m_streams.begin(), m_streams.end(), numbers);
    *count = have;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddStream(WORD number) override {
    if (number < 1 || number > kMaxStreamNumber) return E_INVALIDARG;
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(m_lock);
      // Keeps the list free of duplicates. AddMutualExclusion relies on this to turn down an
      // exclusion that names one stream twice.
      if (std::find(m_streams.begin(), m_streams.end(), number) != m_streams.end()) return E_INVALIDARG;
      m_streams.push_back(number);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE RemoveStream(WORD number) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find(m_streams.begin(), m_streams.end(), number);
    // A number that is not in the list, 0 included, is an error and not a silent success.
    if (it == m_streams.end()) return E_INVALIDARG;
    m_streams.erase(it);
    return S_OK;
  }

 private:
  std::mutex m_lock;
  GUID m_type = GUID_NULL;
  std::vector<WORD> m_streams;
};

// A copy of any stream configuration, read through its interface.
HRESULT CopyStream(IWMStreamConfig* source, IWMStreamConfig** copy) {
  GUID type;
  WORD number = 0;
  DWORD bitrate = 0, window = 0;
  // The source may be another implementation of the interface, so each answer is checked. Nothing
  // has been allocated up to the early return below, and *copy is written only on success.
  HRESULT hr = source->GetStreamType(&type);
  if (SUCCEEDED(hr)) hr = source->GetStreamNumber(&number);
  if (SUCCEEDED(hr)) hr = source->GetBitrate(&bitrate);
  if (SUCCEEDED(hr)) hr = source->GetBufferWindow(&window);
  if (FAILED(hr)) return hr;
  std::wstring name, connection;
  // The first pass reads the stream name, the second the connection name; both follow the same
  // two-call protocol of length, then text.
  for (int which = 0; which < 2; ++which) {
    std::wstring& text = which == 0 ? name : connection;
    // Read again when the text grew in between (another thread).
    for (int attempt = 0;; ++attempt) {
      WORD count = 0;
      hr = which == 0 ? source->GetStreamName(nullptr, &count) : source->GetConnectionName(nullptr, &count);
      if (FAILED(hr)) return hr;
      // At least one element, so that data() points to something and back() exists even when the
      // source reports a length of 0.
      std::vector<WCHAR> buffer(count ? count : 1);
      hr = which == 0 ? source->GetStreamName(buffer.data(), &count)
                      : source->GetConnectionName(buffer.data(), &count);
      // Attempts 0 to 15 may start over with a fresh length. If the 17th read still finds the
      // buffer too small, the error goes to the caller, so a text that keeps growing cannot hold
      // the loop forever.
      if (hr == kInsufficientBuffer && attempt < 16) continue;
      if (FAILED(hr)) return hr;
      // Ends the text whatever the source wrote, since the assignment below reads up to the first
      // NUL.
      buffer.back() = L'\0';
      text = buffer.data();
      break;
    }
  }
  StreamConfig* made = nullptr;
  hr = S_OK;
  made = new StreamConfig(type, nullptr, &hr);
  // Takes the reference that the caller receives through *copy and has to release.
  made->NonDelegatingAddRef();
  VideoParams video;
  AudioParams audio;
  // The audio block is asked for only when the video one is refused. If both are refused the copy
  // stays without a codec, like a stream fresh from NewStream.
  if (source->GetVideoParams(&video) == S_OK) made->SetVideo(video);
  else if (source->GetAudioParams(&audio) == S_OK) made->SetAudio(audio);
  // SetStreamNumber would refuse 0; skipping it leaves the copy unnumbered, as the source is.
  if (number) made->SetStreamNumber(number);
  made->SetStreamName(name.c_str());
  made->SetConnectionName(connection.c_str());
  // Must follow SetVideo and SetAudio, which set both fields from their block. This way the values
  // read through GetBitrate and GetBufferWindow have the last word.
  made->SetBitrate(bitrate);
  made->SetBufferWindow(window);
  *copy = made;
  return S_OK;
}

// A failed read counts as 0. No stream in a profile has that number, so lookups with the result
// find nothing instead of the wrong stream.
WORD NumberOf(IWMStreamConfig* config) {
  WORD number = 0;
  return SUCCEEDED(config->GetStreamNumber(&number)) ? number : 0;
}

// Owns one reference to each stream and exclusion in its lists. Add calls store copies, while the
// Get calls hand out the stored objects themselves, so a change made through such a pointer takes
// effect in the profile at once. m_lock is taken before a stream's own lock, which NumberOf needs;
// keep that order.
class Profile final : public CUnknown, public IWMProfile3 {
 public:
  Profile(DWORD version, LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"WM profile", outer, phr), m_version(version) {}
  // Gives back the profile's own references. A stream or exclusion that a caller still holds lives
  // on without the profile.
  ~Profile() override {
    for (IWMStreamConfig* s : m_streams) s->Release();
    for (IWMMutualExclusion* m : m_exclusions) m->Release();
  }
  DECLARE_IUNKNOWN

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IWMProfile || riid == IID_IWMProfile2 || riid == IID_IWMProfile3)
      return GetInterface(static_cast<IWMProfile3*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE GetVersion(DWORD* version) override {
    if (!version) return E_POINTER;
    *version = m_version;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetName(WCHAR* name, DWORD* count) override {
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(m_lock);
      return CopyText(m_name, name, count);
    });
  }
  HRESULT STDMETHODCALLTYPE SetName(const WCHAR* name) override { return SetText(name, &m_name); }
  HRESULT STDMETHODCALLTYPE GetDescription(WCHAR* text, DWORD* count) override {
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(m_lock);
      return CopyText(m_description, text, count);
    });
  }
  HRESULT STDMETHODCALLTYPE SetDescription(const WCHAR* text) override { return SetText(text, &m_description); }
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *count = static_cast<DWORD>(m_streams.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStream(DWORD index, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    // The lock covers the AddRef as well: otherwise another thread could remove the stream and
    // drop its last reference between the lookup and the AddRef.
    std::lock_guard<std::mutex> lock(m_lock);
    if (index >= m_streams.size()) return E_INVALIDARG;
    *config = m_streams[index];
    (*config)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamByNumber(WORD number, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    for (IWMStreamConfig* s : m_streams) {
      if (NumberOf(s) == number) {
        *config = s;
        s->AddRef();
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE RemoveStream(IWMStreamConfig* config) override {
    if (!config) return E_POINTER;
    // Matched by number, not by address, because the profile holds a copy. The caller can pass the
    // same object it gave to AddStream: if its number is 2, the profile's stream 2 goes.
    return RemoveStreamByNumber(NumberOf(config));
  }
  HRESULT STDMETHODCALLTYPE RemoveStreamByNumber(WORD number) override {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
      if (NumberOf(*it) == number) {
        (*it)->Release();
        // Erasing invalidates the iterator, so the loop has to be left right after it. Later
        // streams move down one index.
        m_streams.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  // Stores a copy, so later changes to the caller's object do not reach the profile. The copy is
  // made before the lock is taken, which keeps calls into the caller's object outside it.
  HRESULT STDMETHODCALLTYPE AddStream(IWMStreamConfig* config) override {
    if (!config) return E_POINTER;
    return qmcom::Guarded([&] {
      IWMStreamConfig* copy = nullptr;
      HRESULT hr = CopyStream(config, &copy);
      if (FAILED(hr)) return hr;
      // Read from the copy and not from the caller's object, so the number checked here is the one
      // that gets stored.
      const WORD number = NumberOf(copy);
      if (number < 1 || number > kMaxStreamNumber) {
        copy->Release();
        Log("AddStream: the stream has no valid number");
        return E_INVALIDARG;
      }
      // Held from the duplicate check to the insertion, so two threads cannot both add the same
      // number.
      std::lock_guard<std::mutex> lock(m_lock);
      for (IWMStreamConfig* s : m_streams) {
        if (NumberOf(s) == number) {
          copy->Release();
          Log("AddStream: stream number " + Decimal(number) + " is already in the profile");
          return E_INVALIDARG;
        }
      }
      // If the vector cannot grow, nothing owns the copy yet; it is released before the exception
      // goes on to Guarded.
      try {
        m_streams.push_back(copy);
      } catch (...) {
        copy->Release();
        throw;
      }
      return S_OK;
    });
  }
  // Replaces the stream of the same number by a copy of the given one and keeps its index. An
  // unnumbered stream, or a number not in the profile, gives E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE ReconfigStream(IWMStreamConfig* config) override {
    if (!config) return E_POINTER;
    return qmcom::Guarded([&] {
      IWMStreamConfig* copy = nullptr;
      HRESULT hr = CopyStream(config, &copy);
      if (FAILED(hr)) return hr;
      const WORD number = NumberOf(copy);
      std::lock_guard<std::mutex> lock(m_lock);
      // A reference to the list's own pointer, so the assignment below changes the list. No
      // allocation takes place, hence no try block as in AddStream.
      for (IWMStreamConfig*& s : m_streams) {
        if (NumberOf(s) == number) {
          s->Release();
          s = copy;
          return S_OK;
        }
      }
      copy->Release();
      return E_INVALIDARG;
    });
  }
  // The new stream is not part of the profile yet: it still needs a number and a call of
  // AddStream.
  HRESULT STDMETHODCALLTYPE CreateNewStream(REFGUID type, IWMStreamConfig** config) override {
    return NewStream(type, config);
  }
  HRESULT STDMETHODCALLTYPE GetMutualExclusionCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *count = static_cast<DWORD>(m_exclusions.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMutualExclusion(DWORD index, IWMMutualExclusion** exclusion) override {
    if (!exclusion) return E_POINTER;
    *exclusion = nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (index >= m_exclusions.size()) return E_INVALIDARG;
    *exclusion = m_exclusions[index];
    (*exclusion)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveMutualExclusion(IWMMutualExclusion* exclusion) override {
    if (!exclusion) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    // Exclusions have no number, so they are matched by address. The pointer has to come from
    // GetMutualExclusion; the object once passed to AddMutualExclusion was copied and is not
    // found.
    auto it = std::find(m_exclusions.begin(), m_exclusions.end(), exclusion);
    if (it == m_exclusions.end()) return E_INVALIDARG;
    (*it)->Release();
    m_exclusions.erase(it);
    return S_OK;
  }
  // Copies the exclusion after checking that each number in it belongs to a stream of this
  // profile. Streams therefore have to be added before the exclusions that name them.
  HRESULT STDMETHODCALLTYPE AddMutualExclusion(IWMMutualExclusion* exclusion) override {
    if (!exclusion) return E_POINTER;
    return qmcom::Guarded([&] {
      GUID type;
      WORD count = 0;
      HRESULT hr = exclusion->GetType(&type);
      if (SUCCEEDED(hr)) hr = exclusion->GetStreams(nullptr, &count);
      if (FAILED(hr)) return hr;
      std::vector<WORD> numbers(count);
      // With no streams, data() may be null, and a null buffer would ask for the count again.
      if (count) hr = exclusion->GetStreams(numbers.data(), &count);
      if (FAILED(hr)) return hr;
      // The list may have shrunk between the two calls: if 3 were announced and 2 delivered, the
      // third element is dropped and not taken for a stream.
      numbers.resize(std::min<size_t>(count, numbers.size()));
      if (numbers.empty()) {
        Log("AddMutualExclusion: the exclusion names no stream");
        return E_INVALIDARG;
      }
      hr = S_OK;
      MutualExclusion* copy = new MutualExclusion(nullptr, &hr);
      copy->NonDelegatingAddRef();
      copy->SetType(type);
      // Covers the presence checks and the insertion, so a checked stream cannot be removed in
      // between.
      std::lock_guard<std::mutex> lock(m_lock);
      for (WORD n : numbers) {
        const bool present = std::any_of(m_streams.begin(), m_streams.end(),
                                         [&](IWMStreamConfig* s) { return NumberOf(s) == n; });
        // The copy's AddStream refuses repeats, so a list such as 1, 1 is turned down even though
        // stream 1 exists.
        if (!present || FAILED(copy->AddStream(n))) {
          copy->Release();
          Log("AddMutualExclusion: stream " + Decimal(n) + " is not in the profile");
          return E_INVALIDARG;
        }
      }
      try {
        m_exclusions.push_back(copy);
      } catch (...) {
        copy->Release();
        throw;
      }
      return S_OK;
    });
  }
  // The new exclusion is empty and stands alone until it is filled and passed to
  // AddMutualExclusion.
  HRESULT STDMETHODCALLTYPE CreateNewMutualExclusion(IWMMutualExclusion** exclusion) override {
    return qmdshow::CreateNewObject<MutualExclusion>(nullptr, IID_IWMMutualExclusion,
                                                     reinterpret_cast<void**>(exclusion));
  }
  HRESULT STDMETHODCALLTYPE GetProfileID(GUID* id) override {
    if (!id) return E_POINTER;
    *id = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStorageFormat(DWORD* format) override {
    if (!format) return E_POINTER;
    *format = 1;  // ASF
    return S_OK;
  }

 private:
  HRESULT SetText(const WCHAR* text, std::wstring* field) {
    if (!text) return E_POINTER;
    return qmcom::Guarded([&] {
      const size_t length = wcsnlen(text, kMaxProfileTextChars);
      // wcsnlen gives the limit both for a text of just that length and for a longer one, so
      // reaching the limit means refusal.
      if (length >= kMaxProfileTextChars) return E_INVALIDARG;
      std::lock_guard<std::mutex> lock(m_lock);
      field->assign(text, length);
      return S_OK;
    });
  }

  const DWORD m_version;
  std::mutex m_lock;
  std::wstring m_name;
  std::wstring m_description;
  // In the order of adding; GetStream's index is the position here. Each entry stands for one
  // reference.
  std::vector<IWMStreamConfig*> m_streams;
  std::vector<IWMMutualExclusion*> m_exclusions;
};

// The four built-in system profiles (LoadSystemProfile).
struct SystemProfile {
  const wchar_t* name;
  const wchar_t* description;
  // Bits per second for the video alone. The 384 Kbps entry has 384000 here, and MakeSystemProfile
  // adds an audio stream of 128000, 512000 together.
  DWORD videoBitrate;
  DWORD width;
  DWORD height;
  DWORD fps;
};
constexpr SystemProfile kSystemProfiles[] = {
    {L"Windows Media Video for Local Area Network (384 Kbps)", L"Streams: 1 audio 1 video", 384000, 320, 240, 25},
    {L"Windows Media Video for Local Area Network (768 Kbps)", L"Streams: 1 audio 1 video", 768000, 360, 288, 25},
    {L"Windows Media Video for Broadband (1500 Kbps)", L"Streams: 1 audio 1 video", 1500000, 640, 480, 25},
    {L"Windows Media Video for Broadband PAL (4200 Kbps)", L"Streams: 1 audio 1 video", 4200000, 720, 576, 25},
};
constexpr DWORD kSystemProfileCount = sizeof(kSystemProfiles) / sizeof(kSystemProfiles[0]);

// Gate for both NewProfile and SetSystemProfileVersion, so a version stored in the manager is one
// that NewProfile accepts.
bool KnownVersion(DWORD version) {
  return version == WMT_VER_4_0 || version == WMT_VER_7_0 || version == WMT_VER_8_0 || version == WMT_VER_9_0;
}

// Takes over the caller's reference to config and releases it on success and failure alike. The
// profile keeps its own copy, so the caller must not use config afterwards.
HRESULT AddStreamNumbered(IWMProfile* profile, IWMStreamConfig* config, WORD number, const wchar_t* name) {
  HRESULT hr = config->SetStreamNumber(number);
  if (SUCCEEDED(hr)) hr = config->SetStreamName(name);
  if (SUCCEEDED(hr)) hr = profile->AddStream(config);
  config->Release();
  return hr;
}

// Each step runs only if the ones before it succeeded. On failure only the profile needs
// releasing: AddStreamNumbered has already disposed of the streams, and *out is not touched.
HRESULT MakeSystemProfile(DWORD version, const SystemProfile& entry, IWMProfile** out) {
  IWMProfile* profile = nullptr;
  HRESULT hr = NewProfile(version, &profile);
  if (FAILED(hr)) return hr;
  IWMStreamConfig* audio = nullptr;
  IWMStreamConfig* video = nullptr;
  if (SUCCEEDED(hr)) hr = profile->SetName(entry.name);
  if (SUCCEEDED(hr)) hr = profile->SetDescription(entry.description);
  // Codec 0 with format 18 picks the second row of kAudioFormats: 44100 Hz, 2 channels, 128000
  // bits per second. The FALSE and the 1 ask for no VBR and a single pass.
  if (SUCCEEDED(hr)) hr = CreateAudioStream(&audio, nullptr, profile, 5000, 0, 18, FALSE, 1, 0);
  if (SUCCEEDED(hr)) hr = AddStreamNumbered(profile, audio, 1, L"Audio1");
  // Not VBR, so CreateVideoStream chooses the constant bit rate; the entry's rate serves as the
  // average and the maximum.
  if (SUCCEEDED(hr))
    hr = CreateVideoStream(&video, nullptr, profile, 4, entry.videoBitrate, 5000, entry.width, entry.height,
                           entry.fps, 75, 8, FALSE, 0, 0, entry.videoBitrate, 0, 0);
  if (SUCCEEDED(hr)) hr = AddStreamNumbered(profile, video, 2, L"Video1");
  if (FAILED(hr)) {
    profile->Release();
    return hr;
  }
  *out = profile;
  return S_OK;
}

// Creates, parses and saves profiles. Its one piece of state is the version given to system
// profiles; being atomic, it needs no lock.
class ProfileManager final : public CUnknown, public IWMProfileManager2 {
 public:
  ProfileManager(LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"WM profile manager", outer, phr) {}
  DECLARE_IUNKNOWN

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IWMProfileManager || riid == IID_IWMProfileManager2)
      return GetInterface(static_cast<IWMProfileManager2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // Uses the caller's version; the one set by SetSystemProfileVersion applies to LoadSystemProfile
  // alone.
  HRESULT STDMETHODCALLTYPE CreateEmptyProfile(DWORD version, IWMProfile** profile) override {
    return NewProfile(version, profile);
  }
  HRESULT STDMETHODCALLTYPE LoadProfileByID(REFGUID, IWMProfile** profile) override {
    if (!profile) return E_POINTER;
    *profile = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE LoadProfileByData(const WCHAR* text, IWMProfile** profile) override {
    return ProfileFromText(text, profile);
  }
  HRESULT STDMETHODCALLTYPE SaveProfile(IWMProfile* profile, WCHAR* buffer, DWORD* length) override {
    if (!profile || !length) return E_POINTER;
    return qmcom::Guarded([&] {
      std::wstring text;
      // The text is built anew on each call. If the profile changes between the length query and
      // the copy, the second call may find the buffer too small and report the new length.
      HRESULT hr = ProfileToText(profile, &text);
      if (FAILED(hr)) return hr;
      const DWORD have = static_cast<DWORD>(text.size());
      if (!buffer) {
        *length = have;  // without the NUL
        return S_OK;
      }
      if (*length < have) {
        *length = have;
        return kInsufficientBuffer;
      }
      std::copy(text.begin(), text.end(), buffer);
      buffer[have] = L'\0';
      *length = have;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetSystemProfileCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = kSystemProfileCount;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LoadSystemProfile(DWORD index, IWMProfile** profile) override {
    if (!profile) return E_POINTER;
    *profile = nullptr;
    if (index >= kSystemProfileCount) {
      Log("LoadSystemProfile: no system profile " + Decimal(index));
      return E_INVALIDARG;
    }
    return qmcom::Guarded([&] { return MakeSystemProfile(m_version, kSystemProfiles[index], profile); });
  }
  HRESULT STDMETHODCALLTYPE GetSystemProfileVersion(DWORD* version) override {
    if (!version) return E_POINTER;
    *version = m_version;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSystemProfileVersion(DWORD version) override {
    // Refused here, so that a bad version shows up at once and not in a later LoadSystemProfile.
    if (!KnownVersion(version)) return E_INVALIDARG;
    m_version = version;
    return S_OK;
  }

 private:
  std::atomic<DWORD> m_version{WMT_VER_8_0};
};

// ---- codec tables of the GenProfile stand-in ----
constexpr DWORD kVideoCodecWmv = 4;
// The two indexes are the key CreateAudioStream searches for; the other fields are what the pair
// stands for.
struct AudioFormat {
  DWORD codecIndex;
  DWORD formatIndex;
  DWORD sampleRate;
  DWORD channels;
  DWORD bitrate;
};
constexpr AudioFormat kAudioFormats[] = {
    {2, 21, 48000, 2, 192000},
    {0, 18, 44100, 2, 128000},
};

template <class T>
HRESULT MakeStream(REFGUID type, IWMStreamConfig** out, const T& params) {
  return qmcom::Guarded([&] {
    HRESULT hr = S_OK;
    StreamConfig* made = new StreamConfig(type, nullptr, &hr);
    made->NonDelegatingAddRef();
    // Chosen at compile time, because the two setters take unrelated types. A parameter type other
    // than VideoParams is handed to SetAudio.
    if constexpr (std::is_same_v<T, VideoParams>) made->SetVideo(params);
    else made->SetAudio(params);
    *out = made;
    return S_OK;
  });
}

}  // namespace

// The caller's pointer is cleared before the version is checked, so a refused version leaves null
// and no stale pointer.
HRESULT NewProfile(DWORD version, IWMProfile** ppProfile) {
  if (!ppProfile) return E_POINTER;
  *ppProfile = nullptr;
  if (!KnownVersion(version)) {
    Log("CreateEmptyProfile: unknown profile version " + Decimal(version));
    return E_INVALIDARG;
  }
  return qmdshow::CreateNewObject<Profile>(nullptr, IID_IWMProfile, reinterpret_cast<void**>(ppProfile), version);
}

HRESULT NewStream(REFGUID majorType, IWMStreamConfig** ppConfig) {
  if (!ppConfig) return E_POINTER;
  *ppConfig = nullptr;
  // Video and audio are the only two major types a stream can be created with.
  if (majorType != MEDIATYPE_Video && majorType != MEDIATYPE_Audio) return E_INVALIDARG;
  return qmdshow::CreateNewObject<StreamConfig>(nullptr, IID_IWMStreamConfig, reinterpret_cast<void**>(ppConfig),
                                                majorType);
}

}  // namespace qmwmf

using namespace qmwmf;

namespace {
std::atomic<bool> g_failManagerCreation{false};
}  // namespace

// The setting lasts until it is changed by another call: while it is on, each
// WMCreateProfileManager call gives null and E_OUTOFMEMORY.
void qmwmf::testing::FailProfileManagerCreation(bool fail) { g_failManagerCreation.store(fail); }

HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager) {
  if (!ppProfileManager) return E_POINTER;
  if (g_failManagerCreation.load()) {
    *ppProfileManager = nullptr;
    return E_OUTOFMEMORY;
  }
  return qmdshow::CreateNewObject<ProfileManager>(nullptr, IID_IWMProfileManager,
                                                  reinterpret_cast<void**>(ppProfileManager));
}

// Builds an audio stream whose sample rate, channels and bit rate come from the format table; the
// caller decides the window, VBR, passes and language. The profile has to be non-null but is not
// changed: adding the stream is up to the caller.
HRESULT CreateAudioStream(IWMStreamConfig** ppStreamConfig, void* /*codecInfo*/, IWMProfile* pProfile,
                          DWORD dwBufferWindow, DWORD dwCodecIndex, DWORD dwFormatIndex, BOOL fIsVBR,
                          DWORD dwNumPasses, WORD wLanguage) {
  if (!ppStreamConfig) return E_POINTER;
  *ppStreamConfig = nullptr;
  if (!pProfile) return E_POINTER;
  const AudioFormat* format = nullptr;
  for (const AudioFormat& f : kAudioFormats)
    if (f.codecIndex == dwCodecIndex && f.formatIndex == dwFormatIndex) format = &f;
  if (!format) {
    Log("CreateAudioStream: no audio codec " + Decimal(dwCodecIndex) + " format " +
        Decimal(dwFormatIndex));
    return E_INVALIDARG;
  }
  if (dwNumPasses < 1 || dwNumPasses > 2) {
    Log("CreateAudioStream: " + Decimal(dwNumPasses) + " passes");
    return E_INVALIDARG;
  }
  AudioParams a{};
  a.codecIndex = dwCodecIndex;
  a.formatIndex = dwFormatIndex;
  a.codecName = "wmav2";
  a.sampleRate = format->sampleRate;
  a.channels = format->channels;
  a.bitrate = format->bitrate;
  a.bufferWindow = dwBufferWindow;
  // Any non-zero BOOL becomes TRUE, so later comparisons with TRUE hold.
  a.vbr = fIsVBR ? TRUE : FALSE;
  a.passes = dwNumPasses;
  a.language = wLanguage;
  return MakeStream(MEDIATYPE_Audio, ppStreamConfig, a);
}

// Checks the arguments one after another, logs the first that is out of range, and returns
// E_INVALIDARG with *ppStreamConfig null. As with audio, the stream is not added to pProfile.
HRESULT CreateVideoStream(IWMStreamConfig** ppStreamConfig, void* /*codecInfo*/, IWMProfile* pProfile,
                          DWORD dwCodecIndex, DWORD dwBitrate, DWORD dwBufferWindow, DWORD dwWidth,
                          DWORD dwHeight, DWORD dwFPS, DWORD dwQuality, DWORD dwSecPerKey, BOOL fIsVBR,
                          int vbrMode, DWORD dwVBRQuality, DWORD dwMaxBitrate, DWORD dwMaxBufferWindow,
                          WORD wLanguage) {
  if (!ppStreamConfig) return E_POINTER;
  *ppStreamConfig = nullptr;
  if (!pProfile) return E_POINTER;
  auto refuse = [](const std::string& why) {
    Log("CreateVideoStream: " + why);
    return E_INVALIDARG;
  };
  if (dwCodecIndex != kVideoCodecWmv) return refuse("no video codec " + Decimal(dwCodecIndex));
  // Both limits are allowed values: 16 and 4096 pass, 15 and 4097 do not.
  if (dwWidth < 16 || dwWidth > 4096 || dwHeight < 16 || dwHeight > 4096)
    return refuse("picture size " + Decimal(dwWidth) + " x " + Decimal(dwHeight));
  if (dwFPS < 1 || dwFPS > 120) return refuse("frame rate " + Decimal(dwFPS));
  if (dwQuality > 100 || dwVBRQuality > 100) return refuse("quality above 100");
  if (dwSecPerKey > 3600) return refuse("key frame interval " + Decimal(dwSecPerKey));
  // The mode matters only with VBR on; without it any value is accepted and merely recorded.
  if (fIsVBR && vbrMode != 1) return refuse("VBR mode " + Decimal(vbrMode) + " (only quality-based, 1)");
  VideoParams v{};
  v.codecIndex = dwCodecIndex;
  v.codecName = "wmv2";
  v.bitrate = dwBitrate;
  v.bufferWindow = dwBufferWindow;
  v.width = dwWidth;
  v.height = dwHeight;
  v.fps = dwFPS;
  v.quality = dwQuality;
  v.secondsPerKey = dwSecPerKey;
  v.vbr = fIsVBR ? TRUE : FALSE;
  v.vbrMode = vbrMode;
  v.vbrQuality = dwVBRQuality;
  v.maxBitrate = dwMaxBitrate;
  v.maxBufferWindow = dwMaxBufferWindow;
  v.language = wLanguage;
  // A quality of 0 sets no quality target: the stream keeps its bit rate.
  if (fIsVBR && dwVBRQuality > 0) {
    v.rateControl = RateControl::QualityVbr;
    // Maps quality to a quantiser scale in a straight line, where lower is better: 100 gives 2.0,
    // 50 about 16.6 and 1 gives 31.0. The double 100.0 keeps the subtraction out of unsigned
    // arithmetic.
    v.vbrQScale = 2.0 + (100.0 - dwVBRQuality) * 29.0 / 99.0;
  } else {
    // Tested in this branch only: with a quality target the bit rate does not steer the encoder
    // and may be 0.
    if (dwBitrate == 0) return refuse("a constant bit rate of 0");
    v.rateControl = RateControl::ConstantBitrate;
    v.vbrQScale = 0.0;
  }
  return MakeStream(MEDIATYPE_Video, ppStreamConfig, v);
}
