// Private interfaces of the outside filters that the system's code calls by
// slot (slots count IUnknown's three methods as 0-2). Reserved slots answer
// E_NOTIMPL. The outside filters' CLSIDs join this header with the filters.
#pragma once

#include <cstdint>

#include "platform/dshow/DShow.h"

// The file sources that RenderFile picks by extension: "ASF Reader" for .asf,
// .wma and .wmv, the generic source-splitter "AsyncReader" for anything else.
inline constexpr CLSID CLSID_AsfReader = MakeGuid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
inline constexpr CLSID CLSID_GenericSourceSplitter = MakeGuid("{55DA30FC-F16B-49FC-BAA5-AE59FC65F82D}");
// The file source ("AsyncReader", "AsyncReaderVob"): reads a file for a pull
// splitter and reports the subtype it sniffed.
inline constexpr CLSID CLSID_AsyncReader = MakeGuid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");

// The MPEG video decoder's picture controls.
inline constexpr IID IID_IMpegDecoderConfig = MakeGuid("{7BFBB236-81AA-4E2B-8716-71D3554C2261}");
struct IMpegDecoderConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOutputEnable(int32_t enable) = 0;  // 3: must answer S_OK
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                      // 4
  virtual HRESULT STDMETHODCALLTYPE SetBrightness(float value) = 0;       // 5: neutral 0
  virtual HRESULT STDMETHODCALLTYPE SetContrast(float value) = 0;         // 6: neutral 1
  virtual HRESULT STDMETHODCALLTYPE SetHue(float value) = 0;              // 7: neutral 0
  virtual HRESULT STDMETHODCALLTYPE SetSaturation(float value) = 0;       // 8: neutral 1
  virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOption13(int32_t value) = 0;  // 13: stored
  virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOption15(int32_t value) = 0;  // 15: stored
  virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOption17(int32_t value) = 0;  // 17: stored

 protected:
  ~IMpegDecoderConfig() = default;
};

// The transport-stream capture source ("TS Source").
inline constexpr IID IID_ITsSourceConfig = MakeGuid("{F6F26F72-7143-4206-8D89-D0C8804CD44B}");
struct ITsSourceConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetCardIndex(int32_t card) = 0;      // 3
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                     // 4
  virtual HRESULT STDMETHODCALLTYPE SetPacketLength(int32_t length) = 0;  // 5: 188 or 204, else 188
  virtual HRESULT STDMETHODCALLTYPE StopCapture() = 0;                    // 6
  virtual HRESULT STDMETHODCALLTYPE GetStatus(int32_t* status) = 0;       // 7
  virtual HRESULT STDMETHODCALLTYPE SetLog(void* log) = 0;                // 8: stored

 protected:
  ~ITsSourceConfig() = default;
};

// The video push source of the record graph.
inline constexpr IID IID_IVideoPushConfig = MakeGuid("{B01E4164-C4A4-4D5D-990D-09259212C1EF}");
struct IVideoPushConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetCardIndex(int32_t card) = 0;             // 3
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                            // 4
  virtual HRESULT STDMETHODCALLTYPE SetGraphValue(int32_t value) = 0;           // 5
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;                            // 6
  virtual HRESULT STDMETHODCALLTYPE SetVideoSize(int32_t width, int32_t height) = 0;  // 7

 protected:
  ~IVideoPushConfig() = default;
};

// The audio push source of the record graph.
inline constexpr IID IID_IAudioPushConfig = MakeGuid("{CD8BA209-25AE-4932-ACE0-DD8D637F0B46}");
struct IAudioPushConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetCardIndex(int32_t card) = 0;    // 3
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                   // 4
  virtual HRESULT STDMETHODCALLTYPE SetGraphValue(int32_t value) = 0;  // 5

 protected:
  ~IAudioPushConfig() = default;
};

// The DMOs that the DMO wrapper filter hosts (IDMOWrapperFilter::Init); they
// are not created by CoCreateInstance. Video decoders take
// DMOCATEGORY_VIDEO_DECODER, the audio decoder DMOCATEGORY_AUDIO_DECODER.
inline constexpr CLSID CLSID_MP4sDmo = MakeGuid("{2A11BAE2-FE6E-4249-864B-9E9ED6E8DBC2}");        // "MP4s DMO"
inline constexpr CLSID CLSID_MP43Dmo = MakeGuid("{CBA9E78B-49A3-49EA-93D4-6BCBA8C4DE07}");        // "MP43 DMO"
inline constexpr CLSID CLSID_MP4Dmo = MakeGuid("{F371728A-6052-4D47-827C-D039335DFE0A}");         // "MP4 DMO"
inline constexpr CLSID CLSID_AsfVideoDmo = MakeGuid("{82D353DF-90BD-4382-8BC2-3F6192B76E34}");    // "ASF Video DMO"
inline constexpr CLSID CLSID_AsfAudioDmo = MakeGuid("{2EEB4ADF-4578-4D10-BCA7-BB955F56320A}");    // "ASF Audio DMO"

// The codec parameters behind a splitter's output type: every type a splitter
// offers carries in AM_MEDIA_TYPE.pUnk an object with this interface, holding a
// copy of the stream's AVCodecParameters and time base (valid while the object
// lives). The layer's decoders prefer it to the format block.
struct AVCodecParameters;
struct AVRational;
inline constexpr IID IID_IFfCodecParams = MakeGuid("{2E575A60-DDF2-4C2A-9436-3AEE0E3E14BF}");
struct IFfCodecParams : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParameters(const AVCodecParameters** params, AVRational* timeBase) = 0;  // 3

 protected:
  ~IFfCodecParams() = default;
};
