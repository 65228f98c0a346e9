// A fake codec layer behind the encoder's table of FFmpeg entry points: the
// codecs give one packet per frame (pts = dts = the frame's pts), record what
// they were sent, and the muxer records what it was given. The output
// objects (format context, streams, codec contexts, pictures) are plain
// structures of the test, so the encoder runs without any FFmpeg library.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "sdk/ts/FFmpegApi.h"
#include "sdk/ts/FFmpegEncoderPro.h"

namespace qmtest {

struct SentFrame {
  bool video;
  int64_t pts;
  int id;        // the first luma byte / the first sample: which queue frame it came from
  bool flush;    // a null frame
};

struct WrittenPacket {
  int streamIndex;
  int64_t pts;
  int64_t dts;
};

class FakeCodecs {
 public:
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 576;
  // Plane rows wider than the picture, as av_frame_get_buffer makes them.
  static constexpr int kLumaStride = kWidth + 32;
  static constexpr int kChromaStride = kWidth / 2 + 16;

  FakeCodecs() {
    Current() = this;
    format_ = AVFormatContext();
    videoStream_ = AVStream();
    audioStream_ = AVStream();
    videoStream_.index = 0;
    audioStream_.index = 1;
    videoStream_.time_base = AVRational{1, 90000};
    audioStream_.time_base = AVRational{1, 90000};
    videoCodec_ = AVCodecContext();
    audioCodec_ = AVCodecContext();
    videoCodec_.time_base = AVRational{1, 25};
    videoCodec_.pix_fmt = AV_PIX_FMT_YUV420P;
    audioCodec_.time_base = AVRational{1, 48000};
    audioCodec_.frame_size = 1152;
    MakePicture(picture_, pictureData_, 2);
    MakePicture(picture422_, picture422Data_, 1);
    audioFrame_ = AVFrame();
    audioData_.assign(1152 * 4 + 64, 0);
    audioFrame_.data[0] = Aligned(audioData_.data());
    audioFrame_.nb_samples = 1152;

    api.av_packet_alloc = [] { return new AVPacket(); };
    api.av_packet_free = [](AVPacket** p) {
      delete *p;
      *p = nullptr;
    };
    api.av_packet_unref = [](AVPacket* p) { *p = AVPacket(); };
    api.av_packet_rescale_ts = [](AVPacket* p, AVRational from, AVRational to) {
      auto scale = [&](int64_t v) {
        return v == AV_NOPTS_VALUE ? v : v * from.num * to.den / (static_cast<int64_t>(from.den) * to.num);
      };
      p->pts = scale(p->pts);
      p->dts = scale(p->dts);
    };
    api.av_frame_make_writable = [](AVFrame*) { return 0; };
    api.avcodec_send_frame = [](AVCodecContext* c, const AVFrame* f) { return Current()->Send(c, f); };
    api.avcodec_receive_packet = [](AVCodecContext* c, AVPacket* p) { return Current()->Receive(c, p); };
    api.av_interleaved_write_frame = [](AVFormatContext*, AVPacket* p) { return Current()->Write(p); };
  }
  ~FakeCodecs() { Current() = nullptr; }

  // Puts the fake layer and an open output of the given mode into the encoder.
  void Install(CFFmpegEncoderPro& e, int mode, bool withVideo = true, bool withAudio = true) {
    *e.m_pApi = api;
    e.m_bApiComplete = 1;
    e.m_bOpen = 1;
    e.m_nOutputMode = mode;
    e.m_pFormatContext = &format_;
    e.m_pVideoStream = withVideo ? &videoStream_ : nullptr;
    e.m_pAudioStream = withAudio ? &audioStream_ : nullptr;
    e.m_pVideoCodecContext = withVideo ? &videoCodec_ : nullptr;
    e.m_pAudioCodecContext = withAudio ? &audioCodec_ : nullptr;
    e.m_pPicture = &picture_;
    e.m_pPicture422 = &picture422_;
    e.m_pAudioFrame = &audioFrame_;
    e.m_pPacket = api.av_packet_alloc();
    e.ResetEncoderThreadState();
  }
  // Takes it out again, so that the encoder's own close finds nothing open.
  static void Uninstall(CFFmpegEncoderPro& e) {
    e.Stop();
    e.m_bOpen = 0;
    e.m_pFormatContext = nullptr;
    e.m_pVideoStream = e.m_pAudioStream = nullptr;
    e.m_pVideoCodecContext = e.m_pAudioCodecContext = nullptr;
    e.m_pPicture = e.m_pPicture422 = nullptr;
    e.m_pAudioFrame = nullptr;
    if (e.m_pPacket) delete e.m_pPacket;
    e.m_pPacket = nullptr;
  }

  std::vector<SentFrame> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<WrittenPacket> Written() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }
  int SentCount(bool video) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const SentFrame& f : sent_) n += f.video == video && !f.flush;
    return n;
  }
  // From the n-th video packet on (0-based) the muxer refuses video.
  void FailVideoWritesFrom(int n) { failVideoFrom_ = n; }

  FFmpegApi api;
  AVFormatContext format_;
  AVStream videoStream_, audioStream_;
  AVCodecContext videoCodec_, audioCodec_;
  AVFrame picture_, picture422_, audioFrame_;

 private:
  static FakeCodecs*& Current() {
    static FakeCodecs* current = nullptr;
    return current;
  }
  static uint8_t* Aligned(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
  }
  // Chroma rows: kHeight / chromaDivisor.
  void MakePicture(AVFrame& f, std::vector<uint8_t>& data, int chromaDivisor) {
    f = AVFrame();
    const size_t luma = static_cast<size_t>(kLumaStride) * kHeight;
    const size_t chroma = static_cast<size_t>(kChromaStride) * kHeight / chromaDivisor;
    data.assign(luma + 2 * chroma + 96, 0xEE);
    uint8_t* p = Aligned(data.data());
    f.data[0] = p;
    f.data[1] = Aligned(p + luma);
    f.data[2] = Aligned(f.data[1] + chroma);
    f.linesize[0] = kLumaStride;
    f.linesize[1] = f.linesize[2] = kChromaStride;
    f.width = kWidth;
    f.height = kHeight;
  }

  int Send(AVCodecContext* c, const AVFrame* f) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool video = c == &videoCodec_;
    if (!f) {
      sent_.push_back({video, AV_NOPTS_VALUE, -1, true});
      pending_[video].push_back(1000000);  // one last packet comes out of the drain
      return 0;
    }
    const int id = video ? f->data[0][0] : reinterpret_cast<const int16_t*>(f->data[0])[0];
    sent_.push_back({video, f->pts, id, false});
    pending_[video].push_back(f->pts);
    return 0;
  }
  int Receive(AVCodecContext* c, AVPacket* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<int64_t>& q = pending_[c == &videoCodec_];
    if (q.empty()) return AVERROR(EAGAIN);
    p->pts = p->dts = q.front();
    q.pop_front();
    return 0;
  }
  int Write(AVPacket* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (p->stream_index == 0 && failVideoFrom_ >= 0 && videoWrites_++ >= failVideoFrom_) return -1;
    written_.push_back({p->stream_index, p->pts, p->dts});
    return 0;
  }

  std::vector<uint8_t> pictureData_, picture422Data_, audioData_;
  std::mutex mutex_;
  std::vector<SentFrame> sent_;
  std::vector<WrittenPacket> written_;
  std::deque<int64_t> pending_[2];
  int failVideoFrom_ = -1;
  int videoWrites_ = 0;
};

}  // namespace qmtest
