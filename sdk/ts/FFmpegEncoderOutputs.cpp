// The encoder's two outputs: the transport stream into the memory ring
// (through a write-only AVIOContext whose writer is WriteRing) and the
// program-stream file; stream and codec set-up; the monitor's reader of the
// ring.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/win/Kernel.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/FFmpegApi.h"
#include "sdk/ts/FFmpegEncoderPro.h"

namespace {

using Locked = qmwin::CriticalSectionLock;

// Selects the muxer and becomes the context's name; never opened.
constexpr char kTsPlaceholderName[] = "TsOutputRing.ts";
// At three fifths of this size, AddVideoStream has the encoder's rate buffer start at 1,101,000
// bits.
constexpr int kTsVideoBufferBits = 1835000;
constexpr int kGopSize = 12;
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr char kMaxDelay[] = "140000";
constexpr char kPreload[] = "700000";
// The PAT and PMT come again every 250 packets of the multiplex (the stock
// muxer's 100 ms are about 600 at 9 Mbit/s), so that the stream monitor, which
// looks for the program among the first 500 packets it takes, finds one
// wherever it starts.
constexpr double kPatSpacingPackets = 250;

// FFmpeg hands back as opaque the encoder pointer that OpenOutput gave to avio_alloc_context, so
// the cast holds only while that call passes `this`.
int RingWritePacket(void* opaque, uint8_t* pData, int nSize) {
  return static_cast<CFFmpegEncoderPro*>(opaque)->WriteRing(pData, nSize);
}

// Bytes from a to b going forward through a ring of `bytes` bytes.
size_t Distance(const uint8_t* a, const uint8_t* b, size_t bytes) {
  // Equal pointers give 0, so a completely full ring would look empty; the writer therefore keeps
  // one slot unused. In a ring of 10 bytes, going from offset 8 to offset 3 gives 10 - 5 = 5.
  return b >= a ? static_cast<size_t>(b - a) : bytes - static_cast<size_t>(a - b);
}

// Exchanging 0 for 0 never changes the value, which makes this an atomic read with a full barrier.
LONG Load(volatile LONG* p) { return InterlockedCompareExchange(p, 0, 0); }

}  // namespace

// Cuts the muxer's output, which arrives in pieces of any size, into whole packets in the ring.
// m_nRingPending carries the filled part of the current slot from call to call, and the position
// moves on only when a packet is complete, so readers never see half a packet. The call blocks
// while the ring is full, unless a stop or a close is under way.
int CFFmpegEncoderPro::WriteRing(const uint8_t* pData, int nSize) {
  if (nSize <= 0) return 0;
  int remaining = nSize;
  while (remaining > 0) {
    // After a drop, the tail of the cut packet may still arrive in later calls. Discarding it
    // keeps every slot beginning at a packet start.
    if (m_nRingSkip > 0) {
      const int n = std::min(m_nRingSkip, remaining);
      m_nRingSkip -= n;
      pData += n;
      remaining -= n;
      continue;
    }
    uint8_t* w = m_pTsWritePosition.load(std::memory_order_relaxed);
    const uint8_t* r = m_pTsReadPosition.load(std::memory_order_acquire);
    // The slot at the writer's position is free while fewer than all but one
    // packets are unread (equal positions mean an empty ring), by the main
    // reader and by a monitor within its lag.
    const size_t unread = Distance(r, w, kRingBytes) / kPacketLength;
    // The slower of the two readers decides, since the slot must be free for both.
    const size_t held = std::max<size_t>(unread, MonitorBacklog(unread));
    if (held >= kRingPackets - 1) {
      // Tested on every turn of the wait, so a stop or close that comes while the writer sleeps
      // still ends it.
      if (Load(&m_bStop) || Load(&m_bRingClosing)) {
        // Told to stop with no room: the rest is dropped, together with the
        // partial packet, and the bytes up to the next packet start will be.
        const int total = m_nRingPending + remaining;
        // With 188-byte packets, 100 bytes pending and 400 remaining make 500; 500 % 188 is 124,
        // so the next 64 bytes are skipped. The outer modulo turns a skip of a whole packet into 0
        // when the data ends exactly on a boundary.
        m_nRingSkip = (kPacketLength - total % kPacketLength) % kPacketLength;
        m_nRingPending = 0;
        OutputDebugString("\n FFmpegEncoderPro,WriteRing: stopped with the ring full, the rest is dropped");
        // Reports everything as written, so that FFmpeg does not take the drop for an output
        // error.
        return nSize;
      }
      Sleep(1);
      continue;
    }
    // Takes no more than completes the current packet; the rest goes round the loop and has its
    // room checked again.
    const int n = std::min(kPacketLength - m_nRingPending, remaining);
    std::memcpy(w + m_nRingPending, pData, static_cast<size_t>(n));
    m_nRingPending += n;
    pData += n;
    remaining -= n;
    if (m_nRingPending == kPacketLength) {
      w += kPacketLength;
      if (w >= m_pTsRingEnd) w = m_pTsRing;
      m_nRingPending = 0;
      // The count first: a reader that sees the new position finds it counted.
      m_ullTsPacketsWritten.fetch_add(1, std::memory_order_release);
      // The release order makes the packet's bytes visible before the position that announces
      // them.
      m_pTsWritePosition.store(w, std::memory_order_release);
    }
  }
  return nSize;
}

// Gives the number of packets the monitor has yet to take, or 0 when it must not hold the writer
// back. With a lag of 20 and 5 packets unread, a monitor 25 behind still counts, while one 26
// behind is ignored and may be overwritten.
size_t CFFmpegEncoderPro::MonitorBacklog(size_t nUnread) const {
  const uint64_t written = m_ullTsPacketsWritten.load(std::memory_order_relaxed);
  const uint64_t monitor = m_ullTsMonitorPacket.load(std::memory_order_acquire);
  // The counts are reset one after the other in OpenOutput, so the monitor's can briefly be the
  // larger; the unsigned subtraction below would then wrap to a huge backlog.
  if (monitor > written) return 0;
  const uint64_t backlog = written - monitor;
  return backlog <= nUnread + kMonitorLagPackets ? static_cast<size_t>(backlog) : 0;
}

// Copies up to nCount packets for the monitor without moving the main reader, and returns how many
// were copied, 0 when there is nothing new. Packets are placed nPacketLength bytes apart; when
// that exceeds kPacketLength, the bytes between them are left untouched.
int CFFmpegEncoderPro::WriteTsPackets(uint8_t* pDestination, int nCount, int nPacketLength) {
  if (!m_bOpen || !m_pTsRing || !pDestination || nCount <= 0 || nPacketLength < kPacketLength) return 0;
  // Under the lock the main reader cannot move on. A monitor within its lag
  // behind the main reader holds the writer off its packets while the writer
  // goes on: its backlog and the main reader's grow alike.
  Locked lock(&m_csLock);
  // The writer's slot is worked out from the count rather than read from m_pTsWritePosition,
  // because the writer updates the two separately and they could disagree. This relies on both
  // starting at zero in OpenOutput. In a ring of 1000 packets, a count of 1005 means slot 5; a
  // main reader at slot 998 then has 7 unread and stands at packet 998.
  const uint64_t written = m_ullTsPacketsWritten.load(std::memory_order_acquire);
  const uint8_t* r = m_pTsReadPosition.load(std::memory_order_acquire);
  const uint8_t* w = m_pTsRing + (written % kRingPackets) * kPacketLength;
  const uint64_t unread = Distance(r, w, kRingBytes) / kPacketLength;
  const uint64_t readPacket = written - unread;
  uint64_t m = m_ullTsMonitorPacket.load(std::memory_order_relaxed);
  // A monitor further behind than that takes up at the main reader.
  if (m > written || written - m > unread + kMonitorLagPackets) m = readPacket;
  const int count = static_cast<int>(std::min<uint64_t>(written - m, static_cast<uint64_t>(nCount)));
  // Each packet finds its own slot by modulo, so a run may cross the end of the ring.
  for (int i = 0; i < count; ++i)
    std::memcpy(pDestination + static_cast<size_t>(i) * nPacketLength,
                m_pTsRing + ((m + static_cast<uint64_t>(i)) % kRingPackets) * kPacketLength, kPacketLength);
  // Stored after the copying, since the writer may reuse these slots as soon as it sees the new
  // number.
  m_ullTsMonitorPacket.store(m + static_cast<uint64_t>(count), std::memory_order_release);
  return count;
}

// An output that is already open, in either mode, gives 1 and is left as it is. The stream and the
// file share the same context, codec and frame members, so one at a time can be open.
int CFFmpegEncoderPro::OpenTsOutput() {
  if (m_bOpen) return 1;
  return OpenOutput(1, nullptr);
}

int CFFmpegEncoderPro::CloseTsOutput() { return CloseOutput(1); }

int CFFmpegEncoderPro::OpenFile(CString strFileName) {
  if (m_bOpen) return 1;
  const std::string name = strFileName.ToUtf8();
  if (name.empty()) {
    if (m_pLog) m_pLog->WriteFormat("CFFmpegEncoderPro::OpenFile  no file name");
    return 0;
  }
  if (!OpenOutput(2, name.c_str())) return 0;
  m_dEncodedVideoTime = 0.0;
  return 1;
}

int CFFmpegEncoderPro::CloseFile() {
  const int result = CloseOutput(2);
  m_dEncodedVideoTime = 0.0;
  return result;
}

// Builds the output in the order FFmpeg needs: muxer, streams, codecs, byte output, options,
// header. Each object goes into its member as soon as it exists, so that a failure at any step can
// jump to the end and let FreeOutput release what was made so far. The callers make sure that
// nothing is open.
int CFFmpegEncoderPro::OpenOutput(int nMode, const char* pszFileName) {
  const FFmpegApi* api = Api();
  const char* what = nullptr;
  int error = 0;
  if (!api || !m_pTsRing) {
    if (m_pLog) m_pLog->WriteFormat("CFFmpegEncoderPro::OpenOutput  the FFmpeg libraries are not loaded");
    return 0;
  }
  m_nOutputMode = nMode;
  if (nMode == 1) {
    // Writer, reader and monitor start at the ring's start.
    m_pTsWritePosition.store(m_pTsRing, std::memory_order_release);
    m_nRingPending = 0;
    m_nRingSkip = 0;
    // CloseOutput leaves this flag set; if it stayed so, a full ring would make the new stream
    // drop data instead of waiting for the reader.
    InterlockedExchange(&m_bRingClosing, 0);
    {
      // WriteTsPackets holds the same lock while it computes, so it cannot combine the new read
      // pointer with the old counts.
      Locked lock(&m_csLock);
      SetTsReadPointer(m_pTsRing);
      m_ullTsPacketsWritten.store(0, std::memory_order_release);
      m_ullTsMonitorPacket.store(0, std::memory_order_release);
    }
    SetAuxTsReadPointer(m_pAuxBuffer);
    for (IndexedSetting& setting : m_indexedSettings) setting = IndexedSetting{};
  }
  m_nVideoFrameCount = 0;
  m_nAudioSamplesLeft = 0;

  AVFormatContext* context = nullptr;
  error = api->avformat_alloc_output_context2(&context, nullptr, nMode == 1 ? "mpegts" : "dvd",
                                              nMode == 1 ? kTsPlaceholderName : pszFileName);
  AVDictionary* options = nullptr;
  if (error < 0 || !context) {
    what = "no muxer";
    goto fail;
  }
  m_pFormatContext = context;
  m_pOutputFormat = context->oformat;
  if (m_pOutputFormat->video_codec != AV_CODEC_ID_NONE && !AddVideoStream(context)) {
    what = "the video stream cannot be set up";
    goto fail;
  }
  if (m_pOutputFormat->audio_codec != AV_CODEC_ID_NONE && !AddAudioStream(context)) {
    what = "the audio stream cannot be set up";
    goto fail;
  }
  if (!OpenCodecs()) {
    what = "a codec does not open";
    goto fail;
  }
  api->av_dump_format(context, 0, context->url, 1);

  if (!(m_pOutputFormat->flags & AVFMT_NOFILE)) {
    if (nMode == 1) {
      // The buffer must come from av_malloc because FFmpeg may free or replace it. The context has
      // a write callback but no seek callback, so the muxer can only append, as a ring requires.
      uint8_t* buffer = static_cast<uint8_t*>(api->av_malloc(kRingIoBufferBytes));
      if (buffer)
        m_pRingIo = api->avio_alloc_context(buffer, kRingIoBufferBytes, 1, this, nullptr, RingWritePacket, nullptr);
      if (!m_pRingIo) {
        api->av_free(buffer);
        what = "the ring's output context cannot be made";
        goto fail;
      }
      context->pb = m_pRingIo;
      // Tells FFmpeg that pb belongs to the caller; FreeOutput also tests it before closing pb as
      // a file.
      context->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else {
      error = api->avio_open(&context->pb, pszFileName, AVIO_FLAG_WRITE);
      if (error < 0) {
        what = "the file does not open";
        goto fail;
      }
    }
  }

  api->av_dict_set(&options, "max_delay", kMaxDelay, 0);
  if (nMode == 1) {
    // av_dict_set copies the text, so the temporary strings may end with the statement.
    api->av_dict_set(&options, "muxrate", std::to_string(m_dwTsMuxRate).c_str(), 0);
    api->av_dict_set(&options, "mpegts_pmt_start_pid", std::to_string(m_dwPmtPid).c_str(), 0);
    api->av_dict_set(&options, "mpegts_transport_stream_id", std::to_string(m_dwStreamId[0]).c_str(), 0);
    api->av_dict_set(&options, "mpegts_service_id", std::to_string(m_dwStreamId[1]).c_str(), 0);
    api->av_dict_set(&options, "mpegts_original_network_id", std::to_string(m_dwStreamId[2]).c_str(), 0);
    // The muxer takes the spacing as a time. With 188-byte packets, 250 of them are 376,000 bits,
    // which at 9,000,000 bit/s gives about 0.042 seconds.
    const double patSeconds = kPatSpacingPackets * kPacketLength * 8 / static_cast<double>(m_dwTsMuxRate);
    api->av_dict_set(&options, "pat_period", std::to_string(patSeconds).c_str(), 0);
    api->av_dict_set(&context->metadata, "service_provider", m_szProviderName, 0);
    api->av_dict_set(&context->metadata, "service_name", m_szServiceName, 0);
  } else {
    api->av_dict_set(&options, "preload", kPreload, 0);
  }
  error = api->avformat_write_header(context, &options);
  // avformat_write_header leaves the options it did not recognise in the dictionary, so it has to
  // be freed on success too.
  api->av_dict_free(&options);
  if (error < 0) {
    what = "the muxer refuses the header";
    goto fail;
  }
  ResetEncoderThreadState();
  m_bOpen = 1;
  return 1;

fail:
  api->av_dict_free(&options);
  if (m_pLog)
    m_pLog->WriteFormat("CFFmpegEncoderPro::OpenOutput  %s: %s (%d)", nMode == 1 ? "transport stream" : "file", what,
                        error);
  FreeOutput();
  return 0;
}

// Returns null when the encoder is missing or an allocation fails. A stream that was already added
// then stays with pContext and is freed with it; the codec context belongs to the caller.
AVCodecContext* CFFmpegEncoderPro::NewStream(AVFormatContext* pContext, int nCodecId, AVStream** ppStream) {
  const FFmpegApi& api = *Api();
  const AVCodec* codec = api.avcodec_find_encoder(static_cast<AVCodecID>(nCodecId));
  AVStream* stream = codec ? api.avformat_new_stream(pContext, nullptr) : nullptr;
  AVCodecContext* c = stream ? api.avcodec_alloc_context3(codec) : nullptr;
  if (!c) return nullptr;
  c->codec_id = codec->id;
  *ppStream = stream;
  return c;
}

int CFFmpegEncoderPro::AddVideoStream(AVFormatContext* pContext) {
  const FFmpegApi& api = *Api();
  AVStream* stream = nullptr;
  AVCodecContext* c = NewStream(pContext, pContext->oformat->video_codec, &stream);
  if (!c) return 0;
  m_pVideoStream = stream;
  m_pVideoCodecContext = c;
  const bool ts = m_nOutputMode == 1;
  // The transport stream muxer uses the stream's id as its PID.
  stream->id = ts ? static_cast<int>(m_dwVideoPid) : 0;
  c->codec_type = AVMEDIA_TYPE_VIDEO;
  // The file takes the card's picture rate; the transport stream 25 pictures a second.
  const int rateNum = ts ? 25 : m_nFileFrameRateNum;
  const int rateDen = ts ? 1 : m_nFileFrameRateDen;
  // The time base is the inverse of the picture rate, so timestamps count pictures: 25 pictures a
  // second give ticks of 1/25 second.
  c->time_base = AVRational{rateDen, rateNum};
  c->framerate = AVRational{rateNum, rateDen};
  c->width = m_nWidth;
  c->height = m_nHeight;
  c->pix_fmt = static_cast<AVPixelFormat>(ts ? m_nTsPixelFormat : m_nFilePixelFormat);
  if (ts) {
    const int64_t rate = m_dwTsVideoRate;
    // Equal average, highest and lowest rates ask the encoder for a constant bit rate.
    c->bit_rate = c->rc_max_rate = c->rc_min_rate = rate;
    // At 8,000,000 bit/s the two candidates are 320,000 and 1,000,000, and the tolerance becomes
    // 1,000,000.
    c->bit_rate_tolerance = static_cast<int>(std::max(rate * 1 / 25, rate / 8));
    c->rc_buffer_size = kTsVideoBufferBits;
  } else {
    c->bit_rate = c->rc_max_rate = c->rc_min_rate = m_nFileVideoRate;
    c->bit_rate_tolerance = c->rc_buffer_size = m_nFileVideoRate;
  }
  c->gop_size = kGopSize;
  const double aspect = ts ? static_cast<double>(m_fTsAspectWidth) / m_fTsAspectHeight
                           : static_cast<double>(m_fFileAspectWidth) / m_fFileAspectHeight;
  // Turns the picture's aspect into that of one pixel: 16:9 at 720 x 576 gives 1.4222, which
  // av_d2q makes 64/45. A zero height or width gives no finite positive value, and 0/1 then stands
  // for an unknown aspect.
  const double sar = aspect * m_nHeight / m_nWidth;
  c->sample_aspect_ratio = std::isfinite(sar) && sar > 0 ? api.av_d2q(sar, 255) : AVRational{0, 1};
  stream->sample_aspect_ratio = c->sample_aspect_ratio;
  // The 64-bit product keeps a large file rate from overflowing when multiplied by 3.
  c->rc_initial_buffer_occupancy = static_cast<int>(static_cast<int64_t>(c->rc_buffer_size) * 3 / 5);
  if (c->codec_id == AV_CODEC_ID_MPEG2VIDEO) c->max_b_frames = 2;
  if (c->codec_id == AV_CODEC_ID_MPEG1VIDEO) c->mb_decision = 2;
  // Some containers keep the codec headers in their own header instead of in the stream. The flag
  // takes effect only if it is set before avcodec_open2.
  if (pContext->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return 1;
}

int CFFmpegEncoderPro::AddAudioStream(AVFormatContext* pContext) {
  const FFmpegApi& api = *Api();
  AVStream* stream = nullptr;
  AVCodecContext* c = NewStream(pContext, pContext->oformat->audio_codec, &stream);
  if (!c) return 0;
  m_pAudioStream = stream;
  m_pAudioCodecContext = c;
  stream->id = m_nOutputMode == 1 ? static_cast<int>(m_dwAudioPid) : 1;
  c->codec_type = AVMEDIA_TYPE_AUDIO;
  c->bit_rate = c->rc_max_rate = c->rc_min_rate = m_dwAudioRate;
  // Audio timestamps count samples.
  c->time_base = AVRational{1, kSampleRate};
  c->sample_rate = kSampleRate;
  c->sample_fmt = AV_SAMPLE_FMT_S16;
  api.av_channel_layout_default(&c->ch_layout, kChannels);
  if (pContext->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return 1;
}

// Opens the codecs, copies their final parameters to the streams and allocates the frames and the
// packet. It must run before the header is written, since the muxer reads codecpar there. On
// failure it returns 0 and leaves the clean-up to FreeOutput.
int CFFmpegEncoderPro::OpenCodecs() {
  const FFmpegApi& api = *Api();
  if (AVCodecContext* c = m_pVideoCodecContext) {
    AVDictionary* options = nullptr;
    if (c->codec_id == AV_CODEC_ID_MPEG2VIDEO) api.av_dict_set(&options, "alternate_scan", "1", 0);
    const int error = api.avcodec_open2(c, c->codec, &options);
    api.av_dict_free(&options);
    if (error < 0 || api.avcodec_parameters_from_context(m_pVideoStream->codecpar, c) < 0) return 0;
    // This is only a proposal: avformat_write_header may choose another time base, so packets have
    // to be rescaled to the stream's value at that point.
    m_pVideoStream->time_base = c->time_base;
    auto allocPicture = [&api, c](AVPixelFormat format) -> AVFrame* {
      AVFrame* frame = api.av_frame_alloc();
      if (!frame) return nullptr;
      frame->format = format;
      frame->width = c->width;
      frame->height = c->height;
      if (api.av_frame_get_buffer(frame, 0) < 0) {
        api.av_frame_free(&frame);
        return nullptr;
      }
      frame->interlaced_frame = 1;
      frame->top_field_first = 1;
      return frame;
    };
    m_pPicture = allocPicture(c->pix_fmt);
    if (!m_pPicture) return 0;
    // Only a 4:2:0 encoder gets the additional 4:2:2 picture; otherwise m_pPicture422 stays null.
    if (c->pix_fmt == AV_PIX_FMT_YUV420P) {
      m_pPicture422 = allocPicture(AV_PIX_FMT_YUV422P);
      if (!m_pPicture422) return 0;
    }
  }
  if (AVCodecContext* c = m_pAudioCodecContext) {
    if (api.avcodec_open2(c, c->codec, nullptr) < 0 ||
        api.avcodec_parameters_from_context(m_pAudioStream->codecpar, c) < 0)
      return 0;
    m_pAudioStream->time_base = c->time_base;
    const int channels = c->ch_layout.nb_channels;
    int frameSize = c->frame_size;
    // Encoders that accept any number of samples, such as PCM, report no frame size. Two channels
    // then give 2304 / 2 = 1152 samples, halved to 576 for the 16-bit PCM codecs.
    if (frameSize <= 1) {
      frameSize = 2304 / channels;
      if (c->codec_id >= AV_CODEC_ID_PCM_S16LE && c->codec_id <= AV_CODEC_ID_PCM_U16BE) frameSize /= 2;
    }
    m_nAudioInputFrameSize = frameSize;
    m_nAudioFrameSize = frameSize;
    // Two bytes for each 16-bit sample: 1152 samples in two channels take 4608 bytes.
    m_pAudioSamples = static_cast<int16_t*>(api.av_malloc(static_cast<size_t>(frameSize) * 2 * channels));
    m_pAudioFrame = api.av_frame_alloc();
    if (!m_pAudioSamples || !m_pAudioFrame) return 0;
    m_pAudioFrame->format = c->sample_fmt;
    m_pAudioFrame->nb_samples = frameSize;
    m_pAudioFrame->sample_rate = c->sample_rate;
    api.av_channel_layout_default(&m_pAudioFrame->ch_layout, channels);
    // The buffer's size is derived from the format, sample count and channel layout, so these must
    // be set first.
    if (api.av_frame_get_buffer(m_pAudioFrame, 0) < 0) return 0;
  }
  m_pPacket = api.av_packet_alloc();
  return m_pPacket ? 1 : 0;
}

// Closing when nothing is open counts as success, while naming the wrong mode leaves the open
// output alone. A failed drain or trailer is logged, and the output is freed all the same.
int CFFmpegEncoderPro::CloseOutput(int nMode) {
  if (!m_bOpen) return 1;
  if (nMode != m_nOutputMode) {
    if (m_pLog)
      m_pLog->WriteFormat("CFFmpegEncoderPro::CloseOutput  the open output is the %s",
                          m_nOutputMode == 1 ? "transport stream" : "file");
    return 0;
  }
  // The thread must not run over the codecs freed below.
  if (!Load(&m_bStop)) Stop();
  // Draining and the trailer still write into the ring. If no reader takes packets any more,
  // WriteRing would wait for room forever without this flag.
  InterlockedExchange(&m_bRingClosing, 1);
  const FFmpegApi& api = *Api();
  int result = 1;
  // The encoders hand out what they hold back before the trailer.
  if (!DrainEncoders()) result = 0;
  if (api.av_write_trailer(m_pFormatContext) < 0) result = 0;
  if (!result && m_pLog) m_pLog->WriteFormat("CFFmpegEncoderPro::CloseOutput  the output's end was not written");
  FreeOutput();
  return 1;
}

// Also serves an output that was only partly built. The FFmpeg calls that take a member's address
// accept null and set the member to null, so a second call does no harm.
void CFFmpegEncoderPro::FreeOutput() {
  const FFmpegApi* api = Api();
  if (api) {
    api->avcodec_free_context(&m_pVideoCodecContext);
    api->avcodec_free_context(&m_pAudioCodecContext);
    api->av_frame_free(&m_pPicture);
    api->av_frame_free(&m_pPicture422);
    api->av_frame_free(&m_pAudioFrame);
    api->av_packet_free(&m_pPacket);
    api->av_freep(&m_pAudioSamples);
    api->av_freep(&m_pVideoOutput);
    api->av_freep(&m_pAudioOutput);
    if (m_pRingIo) {
      // FFmpeg may have replaced the buffer since it was allocated, so it is freed through the
      // context's current pointer; avio_context_free does not release it.
      api->av_freep(&m_pRingIo->buffer);
      api->avio_context_free(&m_pRingIo);
      if (m_pFormatContext) m_pFormatContext->pb = nullptr;
    } else if (m_pFormatContext && m_pFormatContext->pb && !(m_pFormatContext->flags & AVFMT_FLAG_CUSTOM_IO)) {
      // Flushes and closes the program-stream file. It must come before avformat_free_context,
      // which does not close pb.
      api->avio_closep(&m_pFormatContext->pb);
    }
    if (m_pFormatContext) api->avformat_free_context(m_pFormatContext);
  }
  // The streams were freed together with the format context, so their pointers are cleared with
  // it.
  m_pFormatContext = nullptr;
  m_pOutputFormat = nullptr;
  m_pVideoStream = nullptr;
  m_pAudioStream = nullptr;
  m_bOpen = 0;
}
