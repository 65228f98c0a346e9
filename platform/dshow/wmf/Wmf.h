// Windows Media profiles: the profile manager, profiles, stream configurations
// and mutual exclusions, the stream helpers of the Windows Media Format SDK's
// GenProfile sample and its .prx writer.
//
// The codecs a profile names are stood in by FFmpeg's wmv2 and wmav2; the
// ASF writer reads a stream's settings through the layer's getters
// (IWMStreamConfig::GetVideoParams / GetAudioParams).
#pragma once

#include <cstdint>

#include "platform/dshow/DShow.h"

// Profile versions (WMT_VERSION).
inline constexpr DWORD WMT_VER_4_0 = 0x00040000;
inline constexpr DWORD WMT_VER_7_0 = 0x00070000;
inline constexpr DWORD WMT_VER_8_0 = 0x00080000;
inline constexpr DWORD WMT_VER_9_0 = 0x00090000;

namespace qmwmf {

// How a video stream spends its bits.
enum class RateControl : int32_t {
  ConstantBitrate = 0,  // the stream's bit rate, constant
  QualityVbr = 1,       // quality-based variable bit rate at vbrQScale
};

// A video stream's settings, as the GenProfile stand-in made them.
struct VideoParams {
  DWORD codecIndex;
  const char* codecName;  // FFmpeg encoder name ("wmv2"), static text
  DWORD bitrate;          // bit/s
  DWORD bufferWindow;     // ms
  DWORD width;
  DWORD height;
  DWORD fps;
  DWORD quality;        // the codec's smoothness/sharpness setting, 0..100
  DWORD secondsPerKey;  // at most this many seconds between key frames
  BOOL vbr;
  int32_t vbrMode;
  DWORD vbrQuality;  // 0..100
  DWORD maxBitrate;
  DWORD maxBufferWindow;
  WORD language;
  RateControl rateControl;
  // Quality-based VBR: the encoder's quantiser scale (2 best .. 31 worst),
  // 2 + (100 - vbrQuality) x 29 / 99; 0 for a constant bit rate.
  double vbrQScale;
};

// An audio stream's settings.
struct AudioParams {
  DWORD codecIndex;
  DWORD formatIndex;
  const char* codecName;  // FFmpeg encoder name ("wmav2"), static text
  DWORD sampleRate;
  DWORD channels;
  DWORD bitrate;       // bit/s
  DWORD bufferWindow;  // ms
  BOOL vbr;
  DWORD passes;
  WORD language;
};

// Limits on profile text from outside (LoadProfileByData).
inline constexpr size_t kMaxProfileTextChars = 1u << 20;
inline constexpr DWORD kMaxStreamNumber = 63;

}  // namespace qmwmf

struct IWMStreamConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamType(GUID* pguidStreamType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* pwStreamNum) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD wStreamNum) = 0;
  // With a null buffer *pcchStreamName receives the length including the NUL.
  virtual HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR* pwszStreamName, WORD* pcchStreamName) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamName(const WCHAR* pwszStreamName) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* pwszInputName, WORD* pcchInputName) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetConnectionName(const WCHAR* pwszInputName) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBitrate(DWORD* pdwBitrate) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBitrate(DWORD pdwBitrate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD* pmsBufferWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD msBufferWindow) = 0;
  // The layer's getters: E_UNEXPECTED for a stream of the other kind (or one
  // made by CreateNewStream, which has no codec yet). The bit rate and buffer
  // window are the stream's current ones.
  virtual HRESULT STDMETHODCALLTYPE GetVideoParams(qmwmf::VideoParams* params) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAudioParams(qmwmf::AudioParams* params) = 0;

 protected:
  ~IWMStreamConfig() = default;
};

struct IWMMutualExclusion : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetType(GUID* pguidType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetType(REFGUID guidType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreams(WORD* pwStreamNumArray, WORD* pcStreams) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddStream(WORD wStreamNum) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveStream(WORD wStreamNum) = 0;

 protected:
  ~IWMMutualExclusion() = default;
};

struct IWMProfile : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetVersion(DWORD* pdwVersion) = 0;
  // With a null buffer *pcchName receives the length including the NUL.
  virtual HRESULT STDMETHODCALLTYPE GetName(WCHAR* pwszName, DWORD* pcchName) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetName(const WCHAR* pwszName) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(WCHAR* pwszDescription, DWORD* pcchDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(const WCHAR* pwszDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* pcStreams) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStream(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamByNumber(WORD wStreamNum, IWMStreamConfig** ppConfig) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveStream(IWMStreamConfig* pConfig) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveStreamByNumber(WORD wStreamNum) = 0;
  // Adds a copy of the configuration; its number must be 1..63 and unused.
  virtual HRESULT STDMETHODCALLTYPE AddStream(IWMStreamConfig* pConfig) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReconfigStream(IWMStreamConfig* pConfig) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateNewStream(REFGUID guidStreamType, IWMStreamConfig** ppConfig) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMutualExclusionCount(DWORD* pcME) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMutualExclusion(DWORD dwMEIndex, IWMMutualExclusion** ppME) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveMutualExclusion(IWMMutualExclusion* pME) = 0;
  // Adds a copy of the exclusion; every stream it names must be in the profile.
  virtual HRESULT STDMETHODCALLTYPE AddMutualExclusion(IWMMutualExclusion* pME) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateNewMutualExclusion(IWMMutualExclusion** ppME) = 0;

 protected:
  ~IWMProfile() = default;
};

struct IWMProfile2 : IWMProfile {
  virtual HRESULT STDMETHODCALLTYPE GetProfileID(GUID* pguidID) = 0;

 protected:
  ~IWMProfile2() = default;
};

struct IWMProfile3 : IWMProfile2 {
  virtual HRESULT STDMETHODCALLTYPE GetStorageFormat(DWORD* pnStorageFormat) = 0;

 protected:
  ~IWMProfile3() = default;
};

struct IWMProfileManager : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateEmptyProfile(DWORD dwVersion, IWMProfile** ppProfile) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadProfileByID(REFGUID guidProfile, IWMProfile** ppProfile) = 0;
  // Parses the text SaveProfile writes; anything else is an error.
  virtual HRESULT STDMETHODCALLTYPE LoadProfileByData(const WCHAR* pwszProfile, IWMProfile** ppProfile) = 0;
  // With a null buffer *pdwLength receives the text's length in wide
  // characters WITHOUT the NUL. With a buffer, *pdwLength must be at least that
  // length and the buffer must hold *pdwLength + 1 characters: the text and a
  // NUL are written (a smaller *pdwLength receives the length and gives
  // HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)).
  virtual HRESULT STDMETHODCALLTYPE SaveProfile(IWMProfile* pIWMProfile, WCHAR* pwszProfile, DWORD* pdwLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSystemProfileCount(DWORD* pcProfiles) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadSystemProfile(DWORD dwProfileIndex, IWMProfile** ppProfile) = 0;

 protected:
  ~IWMProfileManager() = default;
};

struct IWMProfileManager2 : IWMProfileManager {
  virtual HRESULT STDMETHODCALLTYPE GetSystemProfileVersion(DWORD* pdwVersion) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSystemProfileVersion(DWORD dwVersion) = 0;

 protected:
  ~IWMProfileManager2() = default;
};

// Always succeeds unless out of memory (or a test asked it to fail).
HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager);

namespace qmwmf::testing {
// While set, WMCreateProfileManager fails with E_OUTOFMEMORY and a null manager.
void FailProfileManagerCreation(bool fail);
}  // namespace qmwmf::testing

// ---- the GenProfile sample's helpers ----
// codecInfo is accepted and ignored (the stand-in keeps its own codec table).
// Codec tables: video codec index 4 (wmv2); audio (2, 21) wmav2 48 kHz stereo
// 192 kbit/s and (0, 18) wmav2 44.1 kHz stereo 128 kbit/s. Other indexes:
// E_INVALIDARG. The new stream is not added to the profile.
HRESULT CreateAudioStream(IWMStreamConfig** ppStreamConfig, void* codecInfo, IWMProfile* pProfile,
                          DWORD dwBufferWindow, DWORD dwCodecIndex, DWORD dwFormatIndex, BOOL fIsVBR,
                          DWORD dwNumPasses, WORD wLanguage);
HRESULT CreateVideoStream(IWMStreamConfig** ppStreamConfig, void* codecInfo, IWMProfile* pProfile,
                          DWORD dwCodecIndex, DWORD dwBitrate, DWORD dwBufferWindow, DWORD dwWidth,
                          DWORD dwHeight, DWORD dwFPS, DWORD dwQuality, DWORD dwSecPerKey, BOOL fIsVBR,
                          int vbrMode, DWORD dwVBRQuality, DWORD dwMaxBitrate, DWORD dwMaxBufferWindow,
                          WORD wLanguage);
// Writes the text as UTF-16LE (no byte-order mark) to the local file path,
// created anew or replaced: dwProfileDataLength bytes, at most the whole text.
HRESULT WriteProfileAsPRX(const WCHAR* pwszFileName, const WCHAR* pwszProfileData, DWORD dwProfileDataLength);
