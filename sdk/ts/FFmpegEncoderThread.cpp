// The running side of the FFmpeg encoder: one thread that takes the card's
// outgoing pictures and sound from the engine's queues, converts them into
// the codecs' input layouts, encodes them in presentation order and writes
// the packets into the open output (the transport-stream ring or the
// program-stream file).
//
// In transport-stream mode the thread first lines up the first audio and
// video frames by their stamps and waits once for room in the ring; while it
// runs it lines them up again when they drift apart by more than a picture.
#include <cstdio>
#include <cstring>

#include "sdk/api/LogFile.h"
#include "sdk/engine/KvQueue.h"
#include "sdk/imaging/core/FastMemory.h"
#include "sdk/ts/FFmpegApi.h"
#include "sdk/ts/FFmpegEncoderPro.h"

namespace {

LONG LoadFlag(const volatile LONG* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }

DWORD EncoderThreadProc(LPVOID parameter) {
  return static_cast<DWORD>(static_cast<CFFmpegEncoderPro*>(parameter)->EncoderHandler());
}

// Takes the front record of a ready queue and gives it to its free queue.
void Recycle(CKvQueue<MediaFrame>* ready, CKvQueue<MediaFrame>* free) {
  MediaFrame frame;
  if (ready->Get(&frame, 0)) free->Push(frame);
}

}  // namespace

int CFFmpegEncoderPro::Start() {
  if (m_hEncoderThread) return 1;  // already running
  const FFmpegApi* api = Api();
  if (!m_bOpen || !api || !m_pPacket) {
    if (m_pLog) m_pLog->WriteFormat("CFFmpegEncoderPro::Start  no output is open");
    return 0;
  }
  InterlockedExchange(&m_bStop, 0);
  m_hEncoderThread = CreateThread(nullptr, 0, EncoderThreadProc, this, 0, nullptr);
  if (!m_hEncoderThread) {
    InterlockedExchange(&m_bStop, 1);
    if (m_pLog) m_pLog->WriteFormat("CFFmpegEncoderPro::Start  the encoder thread does not start");
    return 0;
  }
  return 1;
}

int CFFmpegEncoderPro::Stop() {
  if (LoadFlag(&m_bStop)) return 0;
  InterlockedExchange(&m_bPrimed, 0);
  InterlockedExchange(&m_bStop, 1);
  if (m_hEncoderThread) {
    while (WaitForSingleObject(m_hEncoderThread, 1000) == WAIT_TIMEOUT) {
    }
    CloseHandle(m_hEncoderThread);
    m_hEncoderThread = nullptr;
  }
  return 1;
}

void CFFmpegEncoderPro::ResetEncoderThreadState() {
  m_llVideoFramesSent = 0;
  m_llVideoPicturesEncoded.store(0, std::memory_order_release);
  m_llAudioSamplesSent = 0;
  m_nVideoFrameCount = 0;
  m_nAudioSamplesLeft = 0;
  m_llLastVideoPts = AV_NOPTS_VALUE;
  m_llLastAudioPts = AV_NOPTS_VALUE;
  m_bVideoWriteFailed = 0;
  m_dEncodedVideoTime = 0.0;
}

int CFFmpegEncoderPro::EncoderHandler() {
  EncoderThreadState& t = m_thread;
  t = EncoderThreadState();
  int haveAudioStamp = 0;
  int haveVideoStamp = 0;
  while (!LoadFlag(&m_bStop)) {
    // A stream is written only with a working codec behind it.
    AVStream* video = m_pVideoCodecContext && m_pPicture ? m_pVideoStream : nullptr;
    AVStream* audio = m_pAudioCodecContext && m_pAudioFrame ? m_pAudioStream : nullptr;
    if (m_bVideoWriteFailed || (!video && !audio)) {
      Sleep(1);
      continue;
    }

    if (m_nOutputMode == 1) {
      if (!t.bAligned && video && audio) {
        if (!t.bAudioCandidate) {
          while (!m_pAudioReadyQueue->Front(&t.audioCandidate, 0)) {
            if (LoadFlag(&m_bStop)) return 0;
            Sleep(1);
          }
          t.bAudioCandidate = 1;
          t.llAudioStamp = t.audioCandidate.rtTimeStamp;
          haveAudioStamp = 1;
        }
        if (!t.bVideoCandidate) {
          while (!m_pVideoReadyQueue->Front(&t.videoCandidate, 0)) {
            if (LoadFlag(&m_bStop)) return 0;
            Sleep(1);
          }
          t.bVideoCandidate = 1;
          t.llVideoStamp = t.videoCandidate.rtTimeStamp;
          haveVideoStamp = 1;
        }
        // Stamps within half a picture of each other count as equal, so a
        // constant offset that is not a whole number of frames still lines up.
        const int64_t ahead = t.llAudioStamp - t.llVideoStamp;
        if (ahead > kAlignTolerance) {
          Recycle(m_pVideoReadyQueue, m_pVideoFreeQueue);
          if (m_pLog) m_pLog->WriteFormat("Aligning Video Drop Frame!!!");
          t.bVideoCandidate = 0;
          continue;
        }
        if (ahead < -kAlignTolerance) {
          Recycle(m_pAudioReadyQueue, m_pAudioFreeQueue);
          m_nAudioSamplesLeft = 0;  // the next audio frame starts at its first sample
          if (m_pLog) m_pLog->WriteFormat("Aligning Audio Drop Frame!!!");
          t.bAudioCandidate = 0;
          continue;
        }
        if (t.nMatchCount > 3) t.bAligned = 1;
        ++t.nMatchCount;
        if (!t.bAligned) continue;
      }
      if (!LoadFlag(&m_bPrimed)) {
        for (int n = GetReadablePacketCount(); n > kPrimeLimit && !LoadFlag(&m_bStop); n = GetReadablePacketCount()) {
          char text[96];
          std::snprintf(text, sizeof text, "\n FFmpegEncoderPro,EncoderHandler wait TsFillBuffer %d", n);
          OutputDebugString(text);
          Sleep(1);
        }
        if (LoadFlag(&m_bStop)) break;
        InterlockedExchange(&m_bPrimed, 1);
      }
    }

    // The presentation times of what has been sent to the codecs.
    double audioTime = 0.0;
    double videoTime = 0.0;
    if (audio) {
      const AVRational tb = m_pAudioCodecContext->time_base;
      audioTime = tb.den ? static_cast<double>(m_llAudioSamplesSent) * tb.num / tb.den : 0.0;
    }
    if (video) {
      const AVRational tb = m_pVideoCodecContext->time_base;
      videoTime = tb.den ? static_cast<double>(m_llVideoFramesSent) * tb.num / tb.den : 0.0;
    }
    int written = 0;
    if (!video || (audio && videoTime >= audioTime)) {
      written = WriteAudioFrame(m_pFormatContext, audio, &t.llAudioStamp);
      haveAudioStamp |= written;
    } else {
      written = WriteVideoFrame(m_pFormatContext, video, &t.llVideoStamp);
      haveVideoStamp |= written;
    }
    if (!written && !LoadFlag(&m_bStop)) Sleep(1);  // an output that cannot take the frame: no busy loop

    // Drift: the stamps of lined-up streams stay within a picture of each
    // other, plus the half picture the alignment accepts; beyond that the
    // streams are lined up again.
    if (haveAudioStamp && haveVideoStamp) {
      const int64_t ahead = t.llAudioStamp - t.llVideoStamp;
      if (ahead > kDriftLimit || -ahead > kDriftLimit) {
        t.bAligned = 0;
        t.nMatchCount = 0;
        t.bAudioCandidate = 0;
        t.bVideoCandidate = 0;
        if (m_pLog) {
          if (ahead > 0)
            m_pLog->WriteFormat(" Audiostamp > VideoStamp  %d ", static_cast<int>(ahead / kFrameStamp));
          else
            m_pLog->WriteFormat(" Audiostamp < VideoStamp  %d ", static_cast<int>(-ahead / kFrameStamp));
        }
      }
    }
    m_dEncodedVideoTime = videoTime;
  }
  return 0;
}

// Everything the codec has ready goes to the output. A failed video write
// stops the encoding until the output is closed; a failed audio write only
// loses that packet.
static int WriteCodecPackets(CFFmpegEncoderPro& e, const FFmpegApi& api, AVFormatContext* context,
                             AVCodecContext* codec, AVStream* stream, AVPacket* packet, bool isVideo) {
  for (;;) {
    const int got = api.avcodec_receive_packet(codec, packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 1;
    if (got < 0) {
      if (e.m_pLog) e.m_pLog->WriteFormat("CFFmpegEncoderPro  the %s codec fails (%d)", isVideo ? "video" : "audio", got);
      if (isVideo) e.m_bVideoWriteFailed = 1;
      return 0;
    }
    packet->stream_index = stream->index;
    api.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    // Decode order: the time stamps that grow by one picture or one audio
    // frame per packet are the decoding times.
    const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    const int written = api.av_interleaved_write_frame(context, packet);
    api.av_packet_unref(packet);
    if (written != 0) {
      if (!isVideo) continue;  // the audio packet is dropped
      if (LoadFlag(&e.m_bStop)) return 0;  // the ring gave up because we are stopping
      std::fputs("Error while writing video frame\n", stderr);
      if (e.m_pLog) e.m_pLog->WriteFormat("Error while writing video frame");
      e.m_bVideoWriteFailed = 1;
      return 0;
    }
    int64_t& last = isVideo ? e.m_llLastVideoPts : e.m_llLastAudioPts;
    // One picture of the codec's rate in the stream's time base (3600 at 25 a second, 3003 at 29.97).
    const AVRational from = codec->time_base, to = stream->time_base;
    const int64_t step = !isVideo ? CFFmpegEncoderPro::kAudioPtsStep
                         : from.den > 0 && to.num > 0
                             ? static_cast<int64_t>(from.num) * to.den / (static_cast<int64_t>(from.den) * to.num)
                             : CFFmpegEncoderPro::kVideoPtsStep;
    if (last != AV_NOPTS_VALUE && stamp != last + step)
      OutputDebugString(isVideo ? "\n video pts loss!!!" : "\n audio pts loss!!!");
    last = stamp;
  }
}

int CFFmpegEncoderPro::WriteVideoFrame(AVFormatContext* pContext, AVStream* pStream, int64_t* pStamp) {
  const FFmpegApi* api = Api();
  AVCodecContext* codec = m_pVideoCodecContext;
  if (!api || !codec || !pStream || !m_pPicture || !m_pPacket) return 0;
  int layout;
  if (codec->pix_fmt == AV_PIX_FMT_YUV420P && m_pPicture422) {
    layout = 0;
  } else if (codec->pix_fmt == AV_PIX_FMT_YUV422P) {
    layout = 4;
  } else {
    // Only the two planar layouts of the YUY2 intake are filled.
    if (m_pLog) m_pLog->WriteFormat("CFFmpegEncoderPro::WriteVideoFrame  pixel format %d not filled", codec->pix_fmt);
    m_bVideoWriteFailed = 1;
    return 0;
  }
  if (api->av_frame_make_writable(m_pPicture) < 0 ||
      (layout == 0 && api->av_frame_make_writable(m_pPicture422) < 0)) {
    if (m_pLog) m_pLog->WriteFormat("CFFmpegEncoderPro::WriteVideoFrame  the picture is not writable");
    m_bVideoWriteFailed = 1;
    return 0;
  }
  if (!FillVideoPicture(m_pPicture, m_pPicture422, layout, m_nVideoFrameCount, m_nWidth, m_nHeight, pStamp)) return 0;
  m_pPicture->pts = m_llVideoFramesSent++;
  m_pPicture->interlaced_frame = 1;
  m_pPicture->top_field_first = 1;
  const int sent = api->avcodec_send_frame(codec, m_pPicture);
  ++m_nVideoFrameCount;
  if (sent >= 0) m_llVideoPicturesEncoded.fetch_add(1, std::memory_order_acq_rel);
  if (sent < 0 && sent != AVERROR(EAGAIN)) {
    if (m_pLog) m_pLog->WriteFormat("CFFmpegEncoderPro::WriteVideoFrame  the video codec refuses the picture (%d)", sent);
    m_bVideoWriteFailed = 1;
    return 1;
  }
  WriteCodecPackets(*this, *api, pContext, codec, pStream, m_pPacket, true);
  return 1;
}

int CFFmpegEncoderPro::WriteAudioFrame(AVFormatContext* pContext, AVStream* pStream, int64_t* pStamp) {
  const FFmpegApi* api = Api();
  AVCodecContext* codec = m_pAudioCodecContext;
  if (!api || !codec || !pStream || !m_pAudioFrame || !m_pPacket) return 0;
  // The codec frame holds exactly the samples the intake gives.
  if (m_pAudioFrame->nb_samples != m_nAudioFrameSize || api->av_frame_make_writable(m_pAudioFrame) < 0) return 0;
  if (!FillAudioFrame(reinterpret_cast<int16_t*>(m_pAudioFrame->data[0]), pStamp)) return 0;
  m_pAudioFrame->pts = m_llAudioSamplesSent;
  m_llAudioSamplesSent += m_nAudioFrameSize;
  if (api->avcodec_send_frame(codec, m_pAudioFrame) < 0) return 1;  // the frame is lost, the stream goes on
  WriteCodecPackets(*this, *api, pContext, codec, pStream, m_pPacket, false);
  return 1;
}

int CFFmpegEncoderPro::DrainEncoders() {
  const FFmpegApi* api = Api();
  if (!api || !m_pFormatContext || !m_pPacket) return 0;
  int result = 1;
  struct {
    AVCodecContext* codec;
    AVStream* stream;
    bool isVideo;
  } streams[2] = {{m_pVideoCodecContext, m_pVideoStream, true}, {m_pAudioCodecContext, m_pAudioStream, false}};
  for (auto& s : streams) {
    if (!s.codec || !s.stream || (s.isVideo && m_bVideoWriteFailed)) continue;
    if (api->avcodec_send_frame(s.codec, nullptr) < 0 ||
        !WriteCodecPackets(*this, *api, m_pFormatContext, s.codec, s.stream, m_pPacket, s.isVideo))
      result = 0;
  }
  return result;
}

int CFFmpegEncoderPro::FillVideoPicture(AVFrame* pPicture, AVFrame* pPicture422, int nLayout, int /*nFrameCount*/,
                                        int nWidth, int nHeight, int64_t* pStamp) {
  if (!pPicture || !m_pVideoReadyQueue || nWidth <= 0 || nHeight <= 0) return 0;
  if (nLayout == 0 && !pPicture422) return 0;
  const size_t needed = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) * 2;
  MediaFrame frame;
  for (;;) {
    while (!m_pVideoReadyQueue->Front(&frame, 0)) {
      if (LoadFlag(&m_bStop)) return 0;
      Sleep(1);
    }
    if (frame.pBuffer && frame.ulLength >= needed) break;
    if (m_pLog)
      m_pLog->WriteFormat("CFFmpegEncoderPro::FillVideoPicture  a picture of %u bytes is dropped, %zu needed",
                          static_cast<unsigned>(frame.ulLength), needed);
    Recycle(m_pVideoReadyQueue, m_pVideoFreeQueue);
  }

  // YUY2 (Y0 Cb Y1 Cr) into planar luma and 4:2:2 chroma.
  AVFrame* chroma = nLayout == 0 ? pPicture422 : pPicture;
  const int chromaWidth = (nWidth + 1) / 2;
  for (int y = 0; y < nHeight; ++y) {
    const uint8_t* src = frame.pBuffer + static_cast<size_t>(y) * nWidth * 2;
    uint8_t* luma = pPicture->data[0] + static_cast<ptrdiff_t>(y) * pPicture->linesize[0];
    uint8_t* cb = chroma->data[1] + static_cast<ptrdiff_t>(y) * chroma->linesize[1];
    uint8_t* cr = chroma->data[2] + static_cast<ptrdiff_t>(y) * chroma->linesize[2];
    for (int x = 0; x < nWidth; ++x) {
      luma[x] = src[2 * x];
      if (x & 1)
        cr[x / 2] = src[2 * x + 1];
      else
        cb[x / 2] = src[2 * x + 1];
    }
  }

  // 4:2:0: each chroma row is the mean of the two 4:2:2 rows it covers
  // (a last odd row stands alone).
  if (nLayout == 0) {
    for (int i = 0; 2 * i < nHeight; ++i) {
      const int lower = 2 * i + 1 < nHeight ? 2 * i + 1 : 2 * i;
      for (int plane = 1; plane <= 2; ++plane) {
        const uint8_t* row0 = pPicture422->data[plane] + static_cast<ptrdiff_t>(2 * i) * pPicture422->linesize[plane];
        const uint8_t* row1 = pPicture422->data[plane] + static_cast<ptrdiff_t>(lower) * pPicture422->linesize[plane];
        uint8_t* out = pPicture->data[plane] + static_cast<ptrdiff_t>(i) * pPicture->linesize[plane];
        for (int x = 0; x < chromaWidth; ++x) out[x] = static_cast<uint8_t>((row0[x] + row1[x]) >> 1);
      }
    }
  }

  if (pStamp) *pStamp = frame.rtTimeStamp;
  Recycle(m_pVideoReadyQueue, m_pVideoFreeQueue);
  return 1;
}

int CFFmpegEncoderPro::FillAudioFrame(int16_t* pSamples, int64_t* pStamp) {
  if (!pSamples || !m_pAudioReadyQueue) return 0;
  const int n = m_nAudioFrameSize;
  if (n <= 0 || n > kAudioQueueSamples) return 0;
  constexpr size_t kSampleBytes = 4;  // stereo, 16 bits
  constexpr size_t kFrameBytes = kAudioQueueSamples * kSampleBytes;

  // The front frame of the ready queue; frames too short are given back.
  auto front = [&](MediaFrame* frame) {
    for (;;) {
      while (!m_pAudioReadyQueue->Front(frame, 0)) {
        if (LoadFlag(&m_bStop)) return false;
        Sleep(1);
      }
      if (frame->pBuffer && frame->ulLength >= kFrameBytes) return true;
      if (m_pLog)
        m_pLog->WriteFormat("CFFmpegEncoderPro::FillAudioFrame  an audio frame of %u bytes is dropped",
                            static_cast<unsigned>(frame->ulLength));
      Recycle(m_pAudioReadyQueue, m_pAudioFreeQueue);
      m_nAudioSamplesLeft = 0;
    }
  };

  MediaFrame frame;
  if (!front(&frame)) return 0;
  uint8_t* out = reinterpret_cast<uint8_t*>(pSamples);
  const int left = m_nAudioSamplesLeft;
  if (left == 0) {
    // A fresh frame: the 16-byte block copy when both buffers allow it.
    if (((reinterpret_cast<uintptr_t>(out) | reinterpret_cast<uintptr_t>(frame.pBuffer)) & 15) == 0 && n % 4 == 0)
      CFastMemory().CopySse2(out, frame.pBuffer, static_cast<uint32_t>(n));
    else
      std::memcpy(out, frame.pBuffer, n * kSampleBytes);
    m_nAudioSamplesLeft = kAudioQueueSamples - n;
  } else if (left >= n) {
    std::memcpy(out, frame.pBuffer + (kAudioQueueSamples - left) * kSampleBytes, n * kSampleBytes);
    m_nAudioSamplesLeft = left - n;
    if (m_nAudioSamplesLeft == 0) Recycle(m_pAudioReadyQueue, m_pAudioFreeQueue);
  } else {
    // The tail of this frame, then the head of the next one.
    std::memcpy(out, frame.pBuffer + (kAudioQueueSamples - left) * kSampleBytes, left * kSampleBytes);
    Recycle(m_pAudioReadyQueue, m_pAudioFreeQueue);
    m_nAudioSamplesLeft = 0;
    if (!front(&frame)) return 0;
    std::memcpy(out + left * kSampleBytes, frame.pBuffer, (n - left) * kSampleBytes);
    m_nAudioSamplesLeft = kAudioQueueSamples - (n - left);
  }
  if (pStamp) *pStamp = frame.rtTimeStamp;
  return 1;
}
