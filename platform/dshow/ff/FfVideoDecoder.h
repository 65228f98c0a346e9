// The video decoders over libavcodec (FfVideoDecoder), the colour converter
// and the video DMO cores. One decoding core turns compressed (or raw) video
// into YUY2 of at most 720 x 576 on a regular time grid; the filter, the DMO
// wrapper's cores and the colour converter put pins around it.
//
// Output: MEDIATYPE_Video / YUY2, VIDEOINFOHEADER2 first, VIDEOINFOHEADER
// second; pictures above 720 x 576 are scaled keeping their stored
// proportions, an odd width gains one black column; 3 buffers of 829,440
// bytes. Stamps lie on the grid of the true frame rate, re-anchored after a
// discontinuity or when a frame strays more than half a frame from it.
// Frames before the first key frame (after a start or a flush), before the
// segment start or at/after its stop are dropped.
//
// Threads: the core runs on the upstream delivery thread under the filter's
// streaming lock (plus FFmpeg's own workers for codecs that use them).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/ff/FfApi.h"

namespace qmdshow::ff {

class SubPictureOverlay;

// Which input types a profile takes.
enum class VideoInputPolicy {
  Compressed,            // any video codec FFmpeg decodes, no raw video
  CompressedOrRaw,       // the above and raw video (YUY2 passes through)
  DvOnly,                // DV subtypes only
  RawOnly,               // raw video only (the colour converter)
};

// One catalogue row of a video decoder.
struct VideoDecoderProfile {
  CLSID clsid;
  const wchar_t* name;
  VideoInputPolicy policy;
  bool pictureControls = false;  // IMpegDecoderConfig
  DWORD merit = MERIT_DO_NOT_USE;
  bool subpictureInput = false;  // the "SubPicture In" input
};

// The output of the card frame buffer's size at most.
inline constexpr int kMaxOutputWidth = 720;
inline constexpr int kMaxOutputHeight = 576;
inline constexpr LONG kVideoOutputBufferSize = 829440;
inline constexpr LONG kVideoOutputBuffers = 3;

// The picture controls (IMpegDecoderConfig's values).
struct PictureControls {
  float brightness = 0.0f;  // -255 .. 255, added as brightness x 219 / 255
  float contrast = 1.0f;    // 0 .. 10
  float hue = 0.0f;         // degrees, -180 .. 180
  float saturation = 1.0f;  // 0 .. 10
  bool Neutral() const { return brightness == 0.0f && contrast == 1.0f && hue == 0.0f && saturation == 1.0f; }
};
// Applies the controls to a YUY2 picture in place: Y' = clamp(16 + (Y - 16) x
// contrast + brightness x 219 / 255) within 16..235; the chroma rotated by the
// hue and scaled by the saturation around 128, clamped to 16..240.
void ApplyPictureControls(const PictureControls& controls, uint8_t* yuy2, int width, int height, int stride);

// The size a decoded picture gets: within 720 x 576 the picture's own (the
// width made even by one more column), larger ones scaled to fit keeping
// their proportions, both rounded down to even. contentWidth is the part the
// picture fills.
struct OutputGeometry {
  int width = 0;
  int height = 0;
  int contentWidth = 0;
};
OutputGeometry FitOutput(int width, int height);

// The frame rate behind an AvgTimePerFrame of the shared table (400,000 -> 25,
// 417,082 -> 24000/1001, ...; others 10^7 / value); {0, 1} for 0.
AVRational RateForFrameDuration(REFERENCE_TIME avgTimePerFrame);

// Where the core puts its output.
class VideoSink {
 public:
  virtual HRESULT GetBuffer(IMediaSample** sample) = 0;
  virtual HRESULT Deliver(IMediaSample* sample) = 0;
  // Whether downstream takes a new output type (an in-band change); S_OK to use it.
  virtual HRESULT QueryAccept(const CMediaType& type) = 0;

 protected:
  ~VideoSink() = default;
};

// The decoding core. Not thread-safe: the owner serialises every call but
// SetPictureControls (any thread).
class VideoDecodeCore {
 public:
  VideoDecodeCore(const FfApi& api, VideoInputPolicy policy, std::wstring owner);
  ~VideoDecodeCore();
  VideoDecodeCore(const VideoDecodeCore&) = delete;
  VideoDecodeCore& operator=(const VideoDecodeCore&) = delete;

  // S_OK when the policy takes the type and it can be decoded.
  HRESULT CheckInputType(const CMediaType& input) const;
  // Opens the decoder for the type (a failure refuses the connection).
  HRESULT Open(const CMediaType& input);
  void Close();
  bool IsOpen() const { return m_open; }

  // The output types for the open input: 0 VIDEOINFOHEADER2, 1 VIDEOINFOHEADER.
  HRESULT GetOutputType(int position, CMediaType* output) const;
  HRESULT CheckOutputType(const CMediaType& output) const;
  // The connected output type (the formats of later in-band changes follow it).
  void SetOutputType(const CMediaType& output);
  const CMediaType& OutputType() const { return m_outputType; }

  // Streaming: Start at the Pause from Stopped, Stop at the Stop.
  void Start();
  void Stop();
  void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  HRESULT Process(IMediaSample* input, VideoSink& sink);
  // End of stream: delivers the frames the codec still holds.
  HRESULT Drain(VideoSink& sink);
  // Forgets everything held; the next frame waits for a key frame.
  void Flush();

  void SetPictureControls(const PictureControls& controls);
  PictureControls GetPictureControls();
  // The sub-pictures blended onto every picture (null: none); set before streaming.
  void SetOverlay(SubPictureOverlay* overlay) { m_overlay = overlay; }

 private:
  struct Format {
    OutputGeometry geometry;
    uint32_t aspectX = 0;
    uint32_t aspectY = 0;
    REFERENCE_TIME avgTimePerFrame = 0;
    bool interlaced = true;
    uint32_t bitRate = 0;
  };
  HRESULT ParamsForType(const CMediaType& input, AVCodecParameters* params, int* rawFormat, bool* bottomUp,
                        int* rawStride) const;
  bool BuildType(const Format& format, bool vih2, CMediaType* mt) const;
  Format FormatFor(int width, int height, AVRational sar) const;
  HRESULT ReceiveFrames(VideoSink& sink);
  HRESULT OutputFrame(const AVFrame* frame, VideoSink& sink);
  HRESULT OutputRaw(IMediaSample* input, VideoSink& sink);
  HRESULT EmitPicture(int width, int height, AVRational sar, int pixFmt, const uint8_t* const* planes,
                      const int* strides, REFERENCE_TIME t, bool keyFrame, bool sourceIsYuy2, VideoSink& sink);
  void UpdateRate();
  void Log(const std::string& text) const;

  const FfApi& m_api;
  const VideoInputPolicy m_policy;
  const std::wstring m_owner;

  // The open input.
  bool m_open = false;
  AVCodecContext* m_ctx = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  SwsContext* m_sws = nullptr;
  int m_rawFormat = -1;  // AVPixelFormat of raw input, -1 for compressed
  bool m_rawBottomUp = false;
  bool m_rawSwapChroma = false;
  int m_rawStride = 0;
  int m_inWidth = 0;
  int m_inHeight = 0;
  AVRational m_inSar{0, 1};
  REFERENCE_TIME m_inFrameDuration = 0;  // the input type's AvgTimePerFrame
  uint32_t m_inBitRate = 0;
  bool m_inInterlaced = true;
  std::vector<uint8_t> m_padded;  // packet data with AV_INPUT_BUFFER_PADDING_SIZE

  // Output type: the connected one, and what the pictures now give.
  CMediaType m_outputType;
  Format m_current;        // the format of the connected (or last changed) output type
  bool m_haveCurrent = false;
  CMediaType m_pendingType;  // attached to the next sample
  bool m_typePending = false;
  int m_lastWidth = 0, m_lastHeight = 0;
  AVRational m_lastSar{0, 1};

  // The time grid.
  AVRational m_rate{25, 1};
  AVRational m_codecRate{0, 1};
  bool m_anchored = false;
  REFERENCE_TIME m_anchor = 0;
  int64_t m_index = 0;
  bool m_discontinuity = true;
  bool m_waitKey = true;
  bool m_timedInput = false;  // some input sample since the open carried a time
  REFERENCE_TIME m_segmentLength = MAX_TIME;  // stop - start of the segment
  int m_fieldCredit = 0;  // soft telecine: -1 when a repeated field began the frame now due

  std::mutex m_controlsMutex;
  PictureControls m_controls;
  SubPictureOverlay* m_overlay = nullptr;
};

// ---------------------------------------------------------------- catalogue
const std::vector<VideoDecoderProfile>& VideoDecoderProfiles();
const VideoDecoderProfile* FindVideoDecoderProfile(REFCLSID clsid);
// The COM provider of the video decoder classes (E_FAIL from each factory without FFmpeg).
void VideoDecoderClasses(std::vector<qmcom::BuiltinClass>& classes);
// Creates the filter for a profile.
HRESULT CreateVideoDecoder(const FfApi& api, const VideoDecoderProfile& profile, IUnknown* outer, REFIID riid,
                           void** ppv);
// Installs the video DMO cores behind the DMO wrapper.
void InstallVideoDmoCores();

// The CLSID of the private decoder intelligent connect may use, and of the
// colour converter.
inline constexpr CLSID CLSID_FfmpegVideoDecoder = MakeGuid("{5C3E1A2B-8D47-4F60-9E1B-7A2C4D6E8F10}");
inline constexpr CLSID CLSID_YuvTransform = MakeGuid("{B179A682-641B-11D2-A4D9-0060080BA634}");

// What a decoder keeps (for the tests): the picture controls and the stored options.
inline constexpr IID IID_IFfVideoDecoderState = MakeGuid("{8A4F2C61-3B7D-4E95-A0C8-1D6E9F2B5A73}");
struct IFfVideoDecoderState : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPictureControls(PictureControls* controls) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE GetOptions(int32_t* option13, int32_t* option15, int32_t* option17) = 0;  // 4

 protected:
  ~IFfVideoDecoderState() = default;
};

}  // namespace qmdshow::ff
