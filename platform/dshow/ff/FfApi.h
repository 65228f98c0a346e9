// FFmpeg for the outside filters: one table of entry points, typed from the
// headers this layer is compiled against and filled through LoadLibrary at the
// first creation of an FFmpeg-backed filter. The filters read FFmpeg's
// structures (AVFormatContext, AVStream, AVCodecParameters, AVFrame, AVPacket)
// directly, so the loaded libraries must have the headers' major versions.
//
// How a filter uses it:
//   - its class factory is wrapped in FfBackedFactory (or calls RequireFfmpeg):
//     without FFmpeg creation gives E_FAIL and the filter is "not installed";
//   - the filter keeps the const FfApi& it was created with and calls
//     api.avformat_open_input(...) and so on;
//   - every demuxer opens through OpenDemuxer over a custom AVIO context from
//     NewReadIo (no nested opens, the profile's format whitelist) and is
//     closed with CloseDemuxer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"

namespace qmdshow::ff {

// The five libraries, in load order, with their Windows names.
enum FfLibrary : int { kAvFormat = 0, kAvCodec, kAvUtil, kSwScale, kSwResample, kFfLibraryCount };

// X(library, function): every entry point the outside filters call. Inline
// helpers of the headers (av_q2d, av_inv_q, av_make_q, avio_tell) need none.
#define QM_FF_ENTRY_POINTS(X)                 \
  X(kAvFormat, avformat_version)              \
  X(kAvFormat, avformat_alloc_context)        \
  X(kAvFormat, avformat_free_context)         \
  X(kAvFormat, avformat_open_input)           \
  X(kAvFormat, avformat_find_stream_info)     \
  X(kAvFormat, avformat_close_input)          \
  X(kAvFormat, av_find_input_format)          \
  X(kAvFormat, av_find_best_stream)           \
  X(kAvFormat, av_read_frame)                 \
  X(kAvFormat, avformat_seek_file)            \
  X(kAvFormat, av_seek_frame)                 \
  X(kAvFormat, avformat_flush)                \
  X(kAvFormat, avio_alloc_context)            \
  X(kAvFormat, avio_context_free)             \
  X(kAvFormat, avio_open2)                    \
  X(kAvFormat, avio_closep)                   \
  X(kAvFormat, avio_read)                     \
  X(kAvFormat, avio_seek)                     \
  X(kAvFormat, avio_size)                     \
  X(kAvFormat, avio_flush)                    \
  X(kAvFormat, avformat_alloc_output_context2) \
  X(kAvFormat, avformat_new_stream)           \
  X(kAvFormat, avformat_write_header)         \
  X(kAvFormat, av_interleaved_write_frame)    \
  X(kAvFormat, av_write_trailer)              \
  X(kAvFormat, av_codec_get_tag)              \
  X(kAvFormat, av_codec_get_id)               \
  X(kAvFormat, avformat_get_riff_video_tags)  \
  X(kAvFormat, avformat_get_riff_audio_tags)  \
  X(kAvCodec, avcodec_version)                \
  X(kAvCodec, avcodec_find_decoder)           \
  X(kAvCodec, avcodec_find_encoder_by_name)   \
  X(kAvCodec, avcodec_alloc_context3)         \
  X(kAvCodec, avcodec_free_context)           \
  X(kAvCodec, avcodec_parameters_alloc)       \
  X(kAvCodec, avcodec_parameters_free)        \
  X(kAvCodec, avcodec_parameters_copy)        \
  X(kAvCodec, avcodec_parameters_to_context)  \
  X(kAvCodec, avcodec_parameters_from_context) \
  X(kAvCodec, avcodec_open2)                  \
  X(kAvCodec, avcodec_send_packet)            \
  X(kAvCodec, avcodec_receive_frame)          \
  X(kAvCodec, avcodec_send_frame)             \
  X(kAvCodec, avcodec_receive_packet)         \
  X(kAvCodec, avcodec_flush_buffers)          \
  X(kAvCodec, avcodec_decode_subtitle2)       \
  X(kAvCodec, avsubtitle_free)                \
  X(kAvCodec, avcodec_get_name)               \
  X(kAvCodec, av_packet_alloc)                \
  X(kAvCodec, av_packet_free)                 \
  X(kAvCodec, av_packet_unref)                \
  X(kAvCodec, av_packet_ref)                  \
  X(kAvCodec, av_new_packet)                  \
  X(kAvCodec, av_packet_rescale_ts)           \
  X(kAvCodec, av_parser_init)                 \
  X(kAvCodec, av_parser_parse2)               \
  X(kAvCodec, av_parser_close)                \
  X(kAvUtil, avutil_version)                  \
  X(kAvUtil, av_log)                          \
  X(kAvUtil, av_log_set_callback)             \
  X(kAvUtil, av_log_format_line2)             \
  X(kAvUtil, av_malloc)                       \
  X(kAvUtil, av_mallocz)                      \
  X(kAvUtil, av_free)                         \
  X(kAvUtil, av_freep)                        \
  X(kAvUtil, av_strerror)                     \
  X(kAvUtil, av_dict_set)                     \
  X(kAvUtil, av_dict_set_int)                 \
  X(kAvUtil, av_dict_get)                     \
  X(kAvUtil, av_dict_free)                    \
  X(kAvUtil, av_opt_set)                      \
  X(kAvUtil, av_opt_set_int)                  \
  X(kAvUtil, av_rescale_q)                    \
  X(kAvUtil, av_rescale_q_rnd)                \
  X(kAvUtil, av_rescale)                      \
  X(kAvUtil, av_reduce)                       \
  X(kAvUtil, av_get_bytes_per_sample)         \
  X(kAvUtil, av_sample_fmt_is_planar)         \
  X(kAvUtil, av_get_sample_fmt_name)          \
  X(kAvUtil, av_get_pix_fmt_name)             \
  X(kAvUtil, av_pix_fmt_desc_get)             \
  X(kAvUtil, av_channel_layout_default)       \
  X(kAvUtil, av_channel_layout_copy)          \
  X(kAvUtil, av_channel_layout_uninit)        \
  X(kAvUtil, av_frame_alloc)                  \
  X(kAvUtil, av_frame_free)                   \
  X(kAvUtil, av_frame_unref)                  \
  X(kAvUtil, av_frame_get_buffer)             \
  X(kAvUtil, av_image_get_buffer_size)        \
  X(kAvUtil, av_image_fill_arrays)            \
  X(kSwScale, swscale_version)                \
  X(kSwScale, sws_getCachedContext)           \
  X(kSwScale, sws_scale)                      \
  X(kSwScale, sws_freeContext)                \
  X(kSwResample, swresample_version)          \
  X(kSwResample, swr_alloc_set_opts2)         \
  X(kSwResample, swr_init)                    \
  X(kSwResample, swr_convert)                 \
  X(kSwResample, swr_get_delay)               \
  X(kSwResample, swr_free)

// The table. Filled completely or not at all; never freed.
struct FfApi {
#define QM_FF_MEMBER(library, name) decltype(&::name) name = nullptr;
  QM_FF_ENTRY_POINTS(QM_FF_MEMBER)
#undef QM_FF_MEMBER
};

// The table, loaded (once, thread-safe) at the first call; nullptr when
// FFmpeg cannot be used: a library or entry point is missing, a major version
// differs from the headers', or the test hook ForceFfmpegMissing is set. The
// reason is written to the debugger output once per failed load.
const FfApi* Ffmpeg();

// For class factories: S_OK with *api set, or E_FAIL (and *api null).
HRESULT RequireFfmpeg(const FfApi** api);

// A factory for an FFmpeg-backed class: E_FAIL without FFmpeg, else create
// (exceptions become E_OUTOFMEMORY or E_FAIL).
using FfCreate = HRESULT (*)(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv);
qmcom::BuiltinFactory FfBackedFactory(FfCreate create);
// A built-in class entry for an FFmpeg-backed class, its factory wrapped as
// above; the CLSID joins FfBackedClassIds. Every FFmpeg-backed class of the
// layer is registered through this.
qmcom::BuiltinClass FfBackedClass(REFCLSID clsid, const wchar_t* name, FfCreate create, DWORD merit,
                                  std::vector<qmcom::BuiltinMediaType> inputs,
                                  std::vector<qmcom::BuiltinMediaType> outputs);
// The CLSIDs made by FfBackedClass so far (the providers run at the first
// CoGetClassObject): the tests check that each fails without FFmpeg.
std::vector<CLSID> FfBackedClassIds();

// ---- loading, one attempt (the tests drive it with faults) ----
struct FfLoadOptions {
  // Windows names of the five libraries ("avformat.dll", ...).
  const char* libraries[kFfLibraryCount] = {"avformat.dll", "avcodec.dll", "avutil.dll", "swscale.dll",
                                            "swresample.dll"};
  // An entry point looked up under this name instead of its own ("" none),
  // and the name it replaces: a missing symbol for the tests.
  std::string replaceSymbol;
  std::string replacementSymbol;
  // Added to the major version a library reports: a version drift.
  int majorVersionOffset[kFfLibraryCount] = {};
};
// Loads and checks into *api; false with a reason when anything is missing or
// a major version differs. Libraries that did load stay loaded.
bool LoadFfApi(const FfLoadOptions& options, FfApi* api, std::string* reason);
// The major version each library's headers give.
int HeaderMajorVersion(FfLibrary library);
// Test hook: while set (non-null), Ffmpeg() makes a fresh attempt with these
// options at each call and gives nullptr when it fails, as a first load would.
void SetFfLoadOptionsForTesting(const FfLoadOptions* options);

// ---- input safety ----
// Probing limits of one demuxer open.
struct FfDemuxLimits {
  int64_t probesize = 5000000;
  int64_t analyzeduration = 5000000;  // microseconds
  // Called once the demuxer is open, just before the analysis (for example to
  // mark programs and streams to discard); null: none.
  void (*beforeAnalysis)(AVFormatContext* ctx, void* opaque) = nullptr;
  void* beforeAnalysisOpaque = nullptr;
};
// The generic source's format whitelist.
inline constexpr const char* kGenericFormatWhitelist =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,mpegts,mpeg,mpegvideo,avi,asf,flv,mxf,rm,ogg,wav,mp3,aac,ac3,eac3,"
    "h264,hevc,m4v";
// The largest picture a decoder may open for (AVCodecContext.max_pixels).
inline constexpr int64_t kFfMaxPixels = int64_t{8192} * 4320;
// The size of the buffer NewReadIo gives its context.
inline constexpr int kFfIoBufferSize = 65536;

using FfReadFn = int (*)(void* opaque, uint8_t* buffer, int size);
using FfSeekFn = int64_t (*)(void* opaque, int64_t offset, int whence);  // AVSEEK_SIZE included
// A read-only AVIO context over callbacks, with a kFfIoBufferSize av_malloc
// buffer; nullptr on failure. Free it with CloseDemuxer (or FreeReadIo).
AVIOContext* NewReadIo(const FfApi& api, void* opaque, FfReadFn read, FfSeekFn seek);
void FreeReadIo(const FfApi& api, AVIOContext** io);

// Opens a demuxer over io. formats: a comma-separated list of demuxer names
// tried in turn (the io is rewound before each), or "" to probe. The context
// has AVFMT_FLAG_CUSTOM_IO, protocol_whitelist "" (nothing can open another
// file or the network: HLS, concat, DASH, image sequences, MOV drefs),
// format_whitelist (nullptr or "": the generic list) and the limits; extra
// holds demuxer options (ignored: any whitelist in it). Runs
// avformat_find_stream_info, its decoders limited to kFfMaxPixels. Returns 0
// with *ctx set, or an AVERROR with *ctx null (the io stays the caller's).
int OpenDemuxer(const FfApi& api, AVIOContext* io, const char* formats, const char* formatWhitelist,
                const FfDemuxLimits& limits, AVDictionary* extra, AVFormatContext** ctx);
// avformat_close_input, then the io's buffer and the io itself; either may be null.
void CloseDemuxer(const FfApi& api, AVFormatContext** ctx, AVIOContext** io);

// FFmpeg's text for an error code.
std::string FfError(const FfApi& api, int error);

// ---- logging ----
// The level from which FFmpeg's messages reach the debugger output, prefixed
// "ffmpeg: ": AV_LOG_WARNING, or the level QM_FFMPEG_LOG names ("debug",
// "info", ... or a number).
int FfLogThreshold();
// The callback installed at load (exposed for the tests).
void FfLogCallback(void* avcl, int level, const char* fmt, va_list args);

}  // namespace qmdshow::ff
