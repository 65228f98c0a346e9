// The record writers' multiplexing core (see FfPsEncoderWriterMux.h).
#include "platform/dshow/ff/FfPsEncoderWriterMux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/win/Kernel.h"
#include "platform/dshow/ff/FfWriterCommon.h"

namespace qmdshow::ff {
namespace {


// Turns raw video frames and audio blocks into timestamped packets and hands them to FFmpeg's
// interleaving muxer, whose bytes leave through two callbacks into a MuxOutput. Open must succeed
// first, since it builds the streams and writes the header; WriteVideo and WriteAudio then feed
// packets, and Finish empties what is still held and closes the container. Video is numbered in
// frames and audio in samples, and both are rescaled to the stream's own time base just before
// muxing. One frame and one packet are shared by both streams, so calls must not overlap. The
// first error sets a flag that makes later writes fail.
void Log(const char* who, const std::string& line) {
  OutputDebugString((std::string(who) + ": " + line + "\n").c_str());
}

// Keeps its own position and uses pwrite, so the descriptor's file offset plays no part. It owns
// the descriptor and closes it on destruction.
class FileOutput final : public MuxOutput {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}
  ~FileOutput() override { ::close(fd_); }
  int Write(const uint8_t* data, int size) override {
    int done = 0;
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated, and a result of 0 becomes EIO, as it would otherwise loop
    // forever.
    while (done < size) {
      ssize_t n = ::pwrite(fd_, data + done, static_cast<size_t>(size - done), pos_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
      done += static_cast<int>(n);
      pos_ += n;
    }
    // The end only grows: after a seek back to patch a header, writing 100 bytes at position 0 of
    // a 5000-byte file leaves end_ at 5000.
    end_ = std::max(end_, pos_);
    return 0;
  }
  int64_t Seek(int64_t offset, int whence) override {
    // AVSEEK_FORCE is a modifier bit that may be combined with whence, so it is removed before the
    // comparisons. AVSEEK_SIZE asks for the size and must leave the position alone.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return end_;
    // An unknown whence yields -1 and so shares the EINVAL path with a target before the start. A
    // target past end_ is accepted; end_ changes only when something is written there.
    int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos_ + offset : whence == SEEK_END ? end_ + offset : -1;
    if (target < 0) return AVERROR(EINVAL);
    pos_ = target;
    return pos_;
  }

 private:
  int fd_;
  int64_t pos_ = 0;
  int64_t end_ = 0;
};

// The opaque pointer is the MuxOutput given to avio_alloc_context in Open, so that object must
// live as long as the AVIO context does.
int WritePacket(void* opaque, uint8_t* data, int size) { return static_cast<MuxOutput*>(opaque)->Write(data, size); }
int64_t SeekOutput(void* opaque, int64_t offset, int whence) {
  return static_cast<MuxOutput*>(opaque)->Seek(offset, whence);
}

}  // namespace

// On success the descriptor belongs to the returned FileOutput. The file is write-only, so a muxer
// can seek back and overwrite but cannot read back what it wrote.
std::unique_ptr<MuxOutput> CreateFileOutput(const std::wstring& path, const char* who) {
  std::string name = qmwin::ToUtf8(path);
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    Log(who, "cannot create \"" + name + "\": " + std::strerror(errno));
    return nullptr;
  }
  return std::make_unique<FileOutput>(fd);
}

// Owns the FFmpeg objects and the counters of one output file. Open fills it step by step, so the
// destructor must cope with a half-built state in which later pointers are still null.
struct MuxFile::Impl {
  explicit Impl(const FfApi& a) : api(a) {}
  // The format context goes before the AVIO context it points to. The buffer is freed through
  // io->buffer, because FFmpeg may have replaced the one first allocated, and avio_context_free
  // does not release it. The output member is destroyed after this body, so it outlives both.
  ~Impl() {
    if (oc) api.avformat_free_context(oc);
    if (io) {
      api.av_freep(&io->buffer);
      api.avio_context_free(&io);
    }
    api.avcodec_free_context(&venc);
    api.avcodec_free_context(&aenc);
    api.av_frame_free(&frame);
    api.av_packet_free(&packet);
    if (sws) api.sws_freeContext(sws);
  }

  // A reference, not a copy: the function table must outlive the MuxFile.
  const FfApi& api;
  std::string who;
  MuxSettings settings;
  std::unique_ptr<MuxOutput> output;
  AVIOContext* io = nullptr;
  AVFormatContext* oc = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  // The duration of one video frame in seconds, so a video pts is simply a frame number. Open
  // replaces it with the reduced frameTime.
  AVRational vtb{1, 25};
  // The frame and the packet are reused for both streams; each use starts from an unreferenced
  // one.
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  // Starts at -1 so that the first frame, timed or not, can take number 0.
  int64_t lastVideoPts = -1;
  bool audioAnchored = false;
  int64_t audioNext = 0;           // the next audio sample's number
  std::vector<uint8_t> audioHeld;  // samples short of an encoder frame
  // Set by Fail and not cleared again: writes then return E_FAIL and Finish skips the flush and
  // the trailer.
  bool failed = false;
  bool finished = false;

  // Logs the step with FFmpeg's error text, marks the file as failed and returns E_FAIL, so
  // callers can return its result directly.
  HRESULT Fail(const std::string& what, int error) {
    Log(who.c_str(), what + ": " + FfError(api, error));
    failed = true;
    return E_FAIL;
  }

  // Drains the encoder into the muxer.
  int Drain(AVCodecContext* enc, AVStream* st) {
    for (;;) {
      int r = api.avcodec_receive_packet(enc, packet);
      // EAGAIN means the encoder wants more input, and EOF that a flush has delivered everything;
      // both are normal ends of the drain.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      // The encoder counts in its own time base, while the muxer may have picked another for the
      // stream when the header was written.
      api.av_packet_rescale_ts(packet, enc->time_base, st->time_base);
      packet->stream_index = st->index;
      // The muxer takes over the packet's reference and leaves it blank, so the next receive can
      // reuse it without an unref.
      r = api.av_interleaved_write_frame(oc, packet);
      if (r < 0) return r;
    }
  }

  // Muxes raw data without an encoder. Timestamps come in units of tb. Each packet is a key packet
  // with dts equal to pts, since raw frames and PCM do not depend on one another.
  int WriteCopied(AVStream* st, AVRational tb, const uint8_t* data, int size, int64_t pts, int64_t duration) {
    AVPacket* p = packet;
    int r = api.av_new_packet(p, size);
    if (r < 0) return r;
    // The interleaver may hold a packet until the other stream catches up, so the packet needs its
    // own copy of the caller's bytes.
    std::memcpy(p->data, data, static_cast<size_t>(size));
    p->pts = p->dts = pts;
    p->duration = duration;
    p->flags |= AV_PKT_FLAG_KEY;
    p->stream_index = st->index;
    api.av_packet_rescale_ts(p, tb, st->time_base);
    r = api.av_interleaved_write_frame(oc, p);
    api.av_packet_unref(p);
    return r;
  }

  // Sends exactly samples sample groups of s16 data, by copy or through the encoder, and advances
  // audioNext by that number. With 1152 samples a call, the timestamps run 0, 1152, 2304 and so
  // on.
  int EncodeAudioFrame(const uint8_t* data, int samples) {
    const int channels = settings.audio.channels;
    if (!aenc) {
      int r = WriteCopied(ast, AVRational{1, settings.audio.rate}, data, samples * channels * 2, audioNext, samples);
      audioNext += samples;
      return r;
    }
    // The encoder may still refer to the previous buffer, so the frame drops its reference and
    // gets a new buffer below. The unref also resets the format fields, which is why they are set
    // again each time.
    api.av_frame_unref(frame);
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = samples;
    frame->sample_rate = settings.audio.rate;
    int r = api.av_channel_layout_copy(&frame->ch_layout, &aenc->ch_layout);
    if (r < 0) return r;
    r = api.av_frame_get_buffer(frame, 0);
    if (r < 0) return r;
    std::memcpy(frame->data[0], data, static_cast<size_t>(samples * channels * 2));
    frame->pts = audioNext;
    audioNext += samples;
    r = api.avcodec_send_frame(aenc, frame);
    if (r < 0) return r;
    return Drain(aenc, ast);
  }
};

MuxFile::MuxFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MuxFile::~MuxFile() = default;

// Clears *result first and fills it only after the header is written. On an early return the
// partly built Impl frees what was made so far, including the output, which is taken over even
// when opening fails.
HRESULT MuxFile::Open(const FfApi& api, std::unique_ptr<MuxOutput> output, const MuxSettings& settings,
                      const char* who, std::unique_ptr<MuxFile>* result) {
  result->reset();
  if (!output) return E_FAIL;
  auto m = std::make_unique<Impl>(api);
  m->who = who;
  m->settings = settings;
  m->output = std::move(output);
  m->frame = api.av_frame_alloc();
  m->packet = api.av_packet_alloc();
  if (!m->frame || !m->packet) return E_OUTOFMEMORY;
  int r = api.avformat_alloc_output_context2(&m->oc, nullptr, settings.format.c_str(), nullptr);
  if (r < 0 || !m->oc) return m->Fail("no muxer \"" + settings.format + "\"", r);
  auto* buffer = static_cast<unsigned char*>(api.av_malloc(kFfIoBufferSize));
  if (!buffer) return E_OUTOFMEMORY;
  // The 1 makes the context writable, and there is no read callback. If the allocation fails, the
  // buffer still belongs to this function and is freed here.
  m->io = api.avio_alloc_context(buffer, kFfIoBufferSize, 1, m->output.get(), nullptr, &WritePacket, &SeekOutput);
  if (!m->io) {
    api.av_free(buffer);
    return E_OUTOFMEMORY;
  }
  m->oc->pb = m->io;
  // Tells FFmpeg that pb belongs to the caller, so it does not close it; the destructor of Impl
  // does.
  m->oc->flags |= AVFMT_FLAG_CUSTOM_IO;

  const MuxVideo& v = settings.video;
  if (v.present) {
    int num = 0, den = 0;
    // Reduces frameTime over UNITS to a small fraction: 400000 / 10000000 becomes 1/25, so the
    // frame rate is its inverse, 25/1.
    api.av_reduce(&num, &den, v.frameTime, UNITS, 1 << 30);
    m->vtb = AVRational{num, den};
    m->vst = api.avformat_new_stream(m->oc, nullptr);
    if (!m->vst) return E_OUTOFMEMORY;
    m->vst->time_base = m->vtb;
    m->vst->avg_frame_rate = av_inv_q(m->vtb);
    if (!v.codec.empty()) {
      const AVCodec* codec = api.avcodec_find_encoder_by_name(v.codec.c_str());
      if (!codec) return m->Fail("no encoder " + v.codec, AVERROR_ENCODER_NOT_FOUND);
      m->venc = api.avcodec_alloc_context3(codec);
      if (!m->venc) return E_OUTOFMEMORY;
      AVCodecContext* c = m->venc;
      c->width = v.width;
      c->height = v.height;
      c->pix_fmt = AV_PIX_FMT_YUV420P;
      c->time_base = m->vtb;
      c->framerate = av_inv_q(m->vtb);
      c->bit_rate = v.bitRate;
      c->rc_max_rate = v.bitRate;
      // The rate control buffer holds half a second of the bit rate but at least 1835008 bits:
      // 8000000 bits per second gives 4000000, while 2000000 gives the minimum. The 64-bit type
      // keeps both arguments of max alike.
      c->rc_buffer_size = static_cast<int>(std::max<int64_t>(1835008, int64_t{v.bitRate} / 2));
      c->gop_size = v.gop;
      c->max_b_frames = v.bFrames;
      // A zero or negative ratio leaves the aspect unset. Otherwise it is reduced with both terms
      // limited to 255, for example 1024:576 to 16:9.
      if (v.sarNum > 0 && v.sarDen > 0) {
        int sn = 0, sd = 0;
        api.av_reduce(&sn, &sd, v.sarNum, v.sarDen, 255);
        c->sample_aspect_ratio = AVRational{sn, sd};
      }
      if (v.interlaced) {
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        c->field_order = AV_FIELD_TT;
      }
      // Some containers keep codec headers once, outside the packets. The encoder has to know this
      // before it is opened, as opening is what produces them.
      if (m->oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      // Zero lets FFmpeg choose the number of threads.
      c->thread_count = 0;
      r = api.avcodec_open2(c, codec, nullptr);
      if (r < 0) return m->Fail("cannot open " + v.codec, r);
      // The parameters are copied after the open, because only then does the context hold the
      // encoder's final values and extradata.
      r = api.avcodec_parameters_from_context(m->vst->codecpar, c);
      if (r < 0) return m->Fail("video parameters", r);
      m->vst->sample_aspect_ratio = c->sample_aspect_ratio;
    } else {
      // With no encoder to describe the stream, the fields the muxer needs are set by hand: packed
      // 4:2:2 with two bytes a pixel, hence 16 bits.
      AVCodecParameters* p = m->vst->codecpar;
      p->codec_type = AVMEDIA_TYPE_VIDEO;
      p->codec_id = AV_CODEC_ID_RAWVIDEO;
      p->codec_tag = MKTAG('Y', 'U', 'Y', '2');
      p->format = AV_PIX_FMT_YUYV422;
      p->width = v.width;
      p->height = v.height;
      p->bits_per_coded_sample = 16;
    }
  }
  const MuxAudio& a = settings.audio;
  if (a.present) {
    m->ast = api.avformat_new_stream(m->oc, nullptr);
    if (!m->ast) return E_OUTOFMEMORY;
    m->ast->time_base = AVRational{1, a.rate};
    if (!a.codec.empty()) {
      const AVCodec* codec = api.avcodec_find_encoder_by_name(a.codec.c_str());
      if (!codec) return m->Fail("no encoder " + a.codec, AVERROR_ENCODER_NOT_FOUND);
      m->aenc = api.avcodec_alloc_context3(codec);
      if (!m->aenc) return E_OUTOFMEMORY;
      AVCodecContext* c = m->aenc;
      c->sample_fmt = AV_SAMPLE_FMT_S16;
      c->sample_rate = a.rate;
      api.av_channel_layout_default(&c->ch_layout, a.channels);
      c->bit_rate = a.bitRate;
      c->time_base = AVRational{1, a.rate};
      if (m->oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      r = api.avcodec_open2(c, codec, nullptr);
      if (r < 0) return m->Fail("cannot open " + a.codec, r);
      r = api.avcodec_parameters_from_context(m->ast->codecpar, c);
      if (r < 0) return m->Fail("audio parameters", r);
    } else {
      // The same for PCM. Stereo at 48000 Hz gives a block of 4 bytes and a bit rate of 48000 * 2
      // * 16 = 1536000.
      AVCodecParameters* p = m->ast->codecpar;
      p->codec_type = AVMEDIA_TYPE_AUDIO;
      p->codec_id = AV_CODEC_ID_PCM_S16LE;
      p->sample_rate = a.rate;
      api.av_channel_layout_default(&p->ch_layout, a.channels);
      p->bits_per_coded_sample = 16;
      p->block_align = a.channels * 2;
      p->bit_rate = int64_t{a.rate} * a.channels * 16;
    }
  }
  // Both streams must be complete by now, since none can be added after the header. The muxer may
  // change their time bases here, which is why packets are rescaled to st->time_base later.
  r = api.avformat_write_header(m->oc, nullptr);
  if (r < 0) return m->Fail("cannot write the header", r);
  *result = std::unique_ptr<MuxFile>(new MuxFile(std::move(m)));
  return S_OK;
}

HRESULT MuxFile::WriteVideo(const BYTE* data, LONG length, bool timed, REFERENCE_TIME start) {
  Impl& m = *impl_;
  if (!m.vst || m.finished) return VFW_E_WRONG_STATE;
  if (m.failed) return E_FAIL;
  const MuxVideo& v = m.settings.video;
  // YUY2 takes two bytes a pixel, so 720x576 needs 829440 bytes. A shorter sample is dropped
  // without failing the file; bytes beyond this size are ignored.
  const LONG frameBytes = v.width * 2 * v.height;
  if (length < frameBytes) {
    Log(m.who.c_str(), "a video sample of " + Number(length) + " bytes is short; dropped");
    return S_OK;
  }
  // Rounds the start to the nearest frame number: with a frameTime of 400000, a start of 590000
  // gives 1 and 600000 gives 2. A negative start counts as 0, and an untimed sample takes the
  // number after the last one.
  int64_t pts = timed ? (start >= 0 ? (start + v.frameTime / 2) / v.frameTime : 0) : m.lastVideoPts + 1;
  // Numbers must rise strictly, or the encoder and muxer would refuse them. Two samples that round
  // to frame 7 become 7 and 8.
  if (pts <= m.lastVideoPts) pts = m.lastVideoPts + 1;
  m.lastVideoPts = pts;
  int r;
  if (!m.venc) {
    r = m.WriteCopied(m.vst, m.vtb, data, frameBytes, pts, 1);
  } else {
    AVFrame* f = m.frame;
    // As with audio, a fresh buffer is taken for each frame, since the encoder may keep earlier
    // ones for B-frames.
    m.api.av_frame_unref(f);
    f->format = AV_PIX_FMT_YUV420P;
    f->width = v.width;
    f->height = v.height;
    r = m.api.av_frame_get_buffer(f, 0);
    if (r < 0) return m.Fail("frame buffer", r);
    // The converter is created at the first frame and reused while its parameters stay the same.
    // Input and output sizes match, so only the pixel format changes.
    m.sws = m.api.sws_getCachedContext(m.sws, v.width, v.height, AV_PIX_FMT_YUYV422, v.width, v.height,
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m.sws) return m.Fail("no converter", AVERROR(ENOMEM));
    const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
    const int srcStride[4] = {v.width * 2, 0, 0, 0};
    m.api.sws_scale(m.sws, src, srcStride, 0, v.height, f->data, f->linesize);
    f->pts = pts;
    // Marks the picture as top field first, in agreement with the field order set on the encoder
    // in Open.
    f->interlaced_frame = v.interlaced ? 1 : 0;
    f->top_field_first = v.interlaced ? 1 : 0;
    r = m.api.avcodec_send_frame(m.venc, f);
    if (r >= 0) r = m.Drain(m.venc, m.vst);
  }
  if (r < 0) return m.Fail("video write", r);
  return S_OK;
}

HRESULT MuxFile::WriteAudio(const BYTE* data, LONG length, bool timed, REFERENCE_TIME start) {
  Impl& m = *impl_;
  if (!m.ast || m.finished) return VFW_E_WRONG_STATE;
  if (m.failed) return E_FAIL;
  const int rate = m.settings.audio.rate;
  const int blockBytes = m.settings.audio.channels * 2;
  if (length <= 0) return S_OK;
  if (!m.audioAnchored) {
    // The first block fixes the origin; later blocks follow without gaps.
    m.audioAnchored = true;
    // Converts the start from 100 ns units to samples: 5000000 at 48000 Hz gives 24000. Times of
    // later blocks are not used, so a gap in the input does not become a gap in the file.
    m.audioNext = timed && start > 0 ? start * rate / UNITS : 0;
  }
  // Drops a trailing incomplete sample group, so audioHeld stays a whole number of groups and
  // channels cannot slip.
  const LONG usable = length - length % blockBytes;
  m.audioHeld.insert(m.audioHeld.end(), data, data + usable);
  // An encoder with a fixed frame size dictates the piece. Otherwise pieces last 1/25 second, 1920
  // samples at 48000 Hz.
  const int frameSamples = m.aenc && m.aenc->frame_size > 0 ? m.aenc->frame_size : rate / 25;
  const size_t frameBytes = static_cast<size_t>(frameSamples) * blockBytes;
  size_t used = 0;
  int r = 0;
  // Sends whole frames and counts consumed bytes in used, so the vector is erased once after the
  // loop instead of shifting for every frame.
  while (r >= 0 && m.audioHeld.size() - used >= frameBytes) {
    r = m.EncodeAudioFrame(m.audioHeld.data() + used, frameSamples);
    used += frameBytes;
  }
  m.audioHeld.erase(m.audioHeld.begin(), m.audioHeld.begin() + static_cast<std::ptrdiff_t>(used));
  if (r < 0) return m.Fail("audio write", r);
  return S_OK;
}

HRESULT MuxFile::Finish() {
  Impl& m = *impl_;
  if (m.finished) return S_OK;
  // Set before the work, so a repeated call does nothing and later writes get VFW_E_WRONG_STATE.
  m.finished = true;
  int r = 0;
  if (!m.failed) {
    if (m.ast && !m.audioHeld.empty()) {
      // The last samples: a copied stream writes them as they are, an encoder
      // gets a frame padded with silence.
      const int blockBytes = m.settings.audio.channels * 2;
      int samples = static_cast<int>(m.audioHeld.size()) / blockBytes;
      // Encoders that cannot take a short frame get a full one: 500 stereo samples held for a
      // frame size of 1152 grow from 2000 to 4608 bytes, the added ones zero.
      if (m.aenc && m.aenc->frame_size > 0 && !(m.aenc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        m.audioHeld.resize(static_cast<size_t>(m.aenc->frame_size) * blockBytes, 0);
        samples = m.aenc->frame_size;
      }
      r = m.EncodeAudioFrame(m.audioHeld.data(), samples);
      m.audioHeld.clear();
    }
    if (r >= 0 && m.venc) {
      // A null frame puts the encoder into draining, so that it gives out the pictures it held
      // back. Both encoders must be empty before the trailer, as no packet may follow it.
      r = m.api.avcodec_send_frame(m.venc, nullptr);
      if (r >= 0) r = m.Drain(m.venc, m.vst);
    }
    if (r >= 0 && m.aenc) {
      r = m.api.avcodec_send_frame(m.aenc, nullptr);
      if (r >= 0) r = m.Drain(m.aenc, m.ast);
    }
    if (r >= 0) r = m.api.av_write_trailer(m.oc);
  }
  // Runs after a failure too, so that bytes still in the AVIO buffer reach the output.
  if (m.io) m.api.avio_flush(m.io);
  if (r < 0) return m.Fail("cannot finish the file", r);
  return m.failed ? E_FAIL : S_OK;
}

}  // namespace qmdshow::ff
