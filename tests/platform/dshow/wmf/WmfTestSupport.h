// Helpers of the profile tests: a reference holder, and a profile built the
// way the ASF record graph builds its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dshow/wmf/Wmf.h"

namespace qmwmf_test {

// Holds COM references for the tests, builds a two-stream profile and reads back its saved text.
// Ref releases what it holds on destruction, so the early returns in MakeRecordProfile leak
// nothing. That function passes each stream through AddNumbered and hands the caller one
// reference, which a Ref filled through Out() can own; SavedText only borrows the profile.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over the caller's reference without AddRef, so the caller must not release it as well.
  explicit Ref(T* p) : m_p(p) {}
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  void Reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  T** Out() {
    // Drops the old reference first; the callee overwrites the pointer and would otherwise leak
    // it.
    Reset();
    return &m_p;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

inline HRESULT AddNumbered(IWMProfile* profile, IWMStreamConfig* stream, WORD number, const wchar_t* name) {
  HRESULT hr = stream->SetStreamNumber(number);
  if (SUCCEEDED(hr)) hr = stream->SetStreamName(name);
  if (SUCCEEDED(hr)) hr = profile->AddStream(stream);
  return hr;
}

struct RecordSettings {
  // Used only in the profile name: 2 gives "norvaneProfile_2".
  int card = 2;
  DWORD audioCodec = 2;
  DWORD audioFormat = 21;
  DWORD bitrate = 4200000;
  DWORD width = 360;
  DWORD height = 288;
  // Above 0 it also turns on the flag passed just before the bitrate-independent arguments of
  // CreateVideoStream; 0 leaves that flag false.
  DWORD vbrQuality = 0;
};

// The ASF record profile: audio stream 1, video stream 2, the card's name and
// the "Streams: ... Mutexes: 1" description.
inline HRESULT MakeRecordProfile(IWMProfileManager* manager, const RecordSettings& s, IWMProfile** out) {
  *out = nullptr;
  Ref<IWMProfile> profile;
  HRESULT hr = manager->CreateEmptyProfile(WMT_VER_9_0, profile.Out());
  if (FAILED(hr)) return hr;
  Ref<IWMStreamConfig> audio, video;
  hr = CreateAudioStream(audio.Out(), nullptr, profile.get(), 5000, s.audioCodec, s.audioFormat, FALSE, 1, 2052);
  if (SUCCEEDED(hr)) hr = AddNumbered(profile.get(), audio.get(), 1, L"Audio1");
  if (SUCCEEDED(hr))
    hr = CreateVideoStream(video.Out(), nullptr, profile.get(), 4, s.bitrate, 5000, s.width, s.height, 25, 30, 8,
                           s.vbrQuality > 0, 1, s.vbrQuality, 10000000, 0, 2052);
  if (SUCCEEDED(hr)) hr = AddNumbered(profile.get(), video.get(), 2, L"Video1");
  if (SUCCEEDED(hr)) hr = profile->SetName((L"norvaneProfile_" + std::to_wstring(s.card)).c_str());
  if (SUCCEEDED(hr)) hr = profile->SetDescription(L"Streams: 1 audio 1 video  Mutexes: 1");
  if (FAILED(hr)) return hr;
  // Balances the Release that the local Ref does on return, leaving one reference for the caller.
  profile->AddRef();
  *out = profile.get();
  return S_OK;
}

// SaveProfile's text, through the length-then-buffer protocol.
inline std::wstring SavedText(IWMProfileManager* manager, IWMProfile* profile) {
  DWORD length = 0;
  // EXPECT rather than ASSERT, because ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_EQ(manager->SaveProfile(profile, nullptr, &length), S_OK);
  std::vector<WCHAR> buffer(length + 1, L'#');
  EXPECT_EQ(manager->SaveProfile(profile, buffer.data(), &length), S_OK);
  return std::wstring(buffer.data(), length);
}

}  // namespace qmwmf_test
