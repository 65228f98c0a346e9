// The FFmpeg entry points of the transport-stream encoder, typed from the
// FFmpeg headers it is built against and looked up by name in the three
// libraries it loads (format, codec, utility). The encoder uses FFmpeg's own
// structures, so the loaded libraries must have the major versions of the
// headers.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
}

// X(library, function): library 0 is the format library, 1 the codec
// library, 2 the utility library.
#define QM_FFMPEG_ENTRY_POINTS(X)          \
  X(0, avformat_version)                   \
  X(0, av_guess_format)                    \
  X(0, avformat_alloc_context)             \
  X(0, avformat_alloc_output_context2)     \
  X(0, avformat_free_context)              \
  X(0, avformat_new_stream)                \
  X(0, av_dump_format)                     \
  X(0, avio_open)                          \
  X(0, avio_closep)                        \
  X(0, avio_alloc_context)                 \
  X(0, avio_context_free)                  \
  X(0, avio_flush)                         \
  X(0, avformat_write_header)              \
  X(0, av_write_trailer)                   \
  X(0, av_interleaved_write_frame)         \
  X(1, avcodec_version)                    \
  X(1, avcodec_find_encoder)               \
  X(1, avcodec_alloc_context3)             \
  X(1, avcodec_open2)                      \
  X(1, avcodec_parameters_from_context)    \
  X(1, avcodec_send_frame)                 \
  X(1, avcodec_receive_packet)             \
  X(1, avcodec_free_context)               \
  X(1, av_packet_alloc)                    \
  X(1, av_packet_free)                     \
  X(1, av_packet_unref)                    \
  X(1, av_packet_rescale_ts)               \
  X(2, avutil_version)                     \
  X(2, av_malloc)                          \
  X(2, av_free)                            \
  X(2, av_freep)                           \
  X(2, av_rescale_q)                       \
  X(2, av_d2q)                             \
  X(2, av_frame_alloc)                     \
  X(2, av_frame_free)                      \
  X(2, av_frame_get_buffer)                \
  X(2, av_frame_make_writable)             \
  X(2, av_dict_set)                        \
  X(2, av_dict_free)                       \
  X(2, av_image_get_buffer_size)           \
  X(2, av_image_fill_arrays)               \
  X(2, av_channel_layout_default)          \
  X(2, av_channel_layout_uninit)

struct FFmpegApi {
#define QM_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
  QM_FFMPEG_ENTRY_POINTS(QM_FFMPEG_MEMBER)
#undef QM_FFMPEG_MEMBER
};

// Each entry point: its library, its name and where FFmpegApi keeps it.
struct FFmpegEntryPoint {
  int nLibrary;
  const char* pszName;
  void (*Store)(FFmpegApi& api, void (*address)());
};

// The whole table, in lookup order, and its length.
const FFmpegEntryPoint* FFmpegEntryPoints(int* pnCount);

// The major versions the encoder is built for (format, codec, utility).
inline constexpr unsigned kFFmpegMajorVersions[3] = {LIBAVFORMAT_VERSION_MAJOR, LIBAVCODEC_VERSION_MAJOR,
                                                     LIBAVUTIL_VERSION_MAJOR};
