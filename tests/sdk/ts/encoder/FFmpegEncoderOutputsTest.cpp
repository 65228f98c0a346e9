// The encoder's outputs against Debian's FFmpeg: the transport stream into
// the ring (read back and checked with ffprobe and ffmpeg), the ring writer's
// packet boundaries and waiting, the monitor's second reader, and the
// program-stream file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "sdk/ts/FFmpegApi.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "tests/common/WaitFor.h"

namespace {

constexpr int kPacket = 188;

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string TempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "qm34_encoder_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Pushes pictures (moving colour bars) and a 1 kHz sine through the open
// output's codecs as the encoder thread does, in presentation order.
class Feeder {
 public:
  explicit Feeder(CFFmpegEncoderPro& e) : e_(e), api_(*e.Api()) {}

  int Frames(int count) {
    for (int i = 0; i < count; ++i) {
      // Audio up to the video frame's time, then the frame.
      while (samples_ * 25 < static_cast<int64_t>(frames_ + 1) * 48000)
        if (!Audio()) return 0;
      if (!Video()) return 0;
    }
    return 1;
  }

 private:
  int Video() {
    AVFrame* f = e_.m_pPicture;
    if (api_.av_frame_make_writable(f) < 0) return 0;
    static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                        {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
    const int chromaRows = f->format == AV_PIX_FMT_YUV420P ? f->height / 2 : f->height;
    for (int y = 0; y < f->height; ++y)
      for (int x = 0; x < f->width; ++x) f->data[0][y * f->linesize[0] + x] = kBars[((x + frames_ * 4) / 90) % 8][0];
    for (int y = 0; y < chromaRows; ++y)
      for (int x = 0; x < f->width / 2; ++x) {
        const uint8_t* bar = kBars[((2 * x + frames_ * 4) / 90) % 8];
        f->data[1][y * f->linesize[1] + x] = bar[1];
        f->data[2][y * f->linesize[2] + x] = bar[2];
      }
    f->pts = frames_++;
    f->interlaced_frame = 1;
    f->top_field_first = 1;
    return Send(e_.m_pVideoCodecContext, e_.m_pVideoStream, f);
  }

  int Audio() {
    AVFrame* f = e_.m_pAudioFrame;
    if (api_.av_frame_make_writable(f) < 0) return 0;
    int16_t* s = reinterpret_cast<int16_t*>(f->data[0]);
    for (int i = 0; i < f->nb_samples; ++i) {
      const int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * (samples_ + i) / 48000.0));
      s[2 * i] = s[2 * i + 1] = v;
    }
    f->pts = samples_;
    samples_ += f->nb_samples;
    return Send(e_.m_pAudioCodecContext, e_.m_pAudioStream, f);
  }

  int Send(AVCodecContext* c, AVStream* st, AVFrame* f) {
    if (api_.avcodec_send_frame(c, f) < 0) return 0;
    while (api_.avcodec_receive_packet(c, e_.m_pPacket) == 0) {
      api_.av_packet_rescale_ts(e_.m_pPacket, c->time_base, st->time_base);
      e_.m_pPacket->stream_index = st->index;
      if (api_.av_interleaved_write_frame(e_.m_pFormatContext, e_.m_pPacket) < 0) return 0;
    }
    return 1;
  }

  CFFmpegEncoderPro& e_;
  const FFmpegApi& api_;
  int frames_ = 0;
  int64_t samples_ = 0;
};

class EncoderOutputs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(e.LoadLibraries(L"avformat.dll", L"avcodec.dll", L"avutil.dll"), 1); }
  void TearDown() override { e.Release(); }

  // What a closed output left in the ring, from the reader on (no wrap).
  std::vector<uint8_t> Written() {
    const size_t bytes = static_cast<size_t>(e.GetReadablePacketCount()) * kPacket;
    return std::vector<uint8_t>(e.m_pTsReadPosition.load(), e.m_pTsReadPosition.load() + bytes);
  }

  // Everything readable, through the main reader.
  std::vector<uint8_t> Drain() {
    std::vector<uint8_t> out(static_cast<size_t>(e.GetReadablePacketCount()) * kPacket);
    if (!out.empty()) {
      EXPECT_EQ(e.ReadTsPackets(out.data(), static_cast<int>(out.size() / kPacket), kPacket),
                static_cast<int>(out.size() / kPacket));
    }
    return out;
  }

  CFFmpegEncoderPro e{nullptr};
};

TEST_F(EncoderOutputs, TheRingHoldsATransportStreamFfprobeAccepts) {
  ASSERT_EQ(e.OpenTsOutput(), 1);
  EXPECT_EQ(e.OpenTsOutput(), 1);  // a second open changes nothing
  ASSERT_NE(e.m_pVideoCodecContext, nullptr);
  ASSERT_NE(e.m_pAudioCodecContext, nullptr);
  EXPECT_EQ(e.m_nAudioInputFrameSize, 1152);
  EXPECT_EQ(e.m_pPicture->format, AV_PIX_FMT_YUV420P);
  ASSERT_NE(e.m_pPicture422, nullptr);
  EXPECT_EQ(e.m_pPicture422->format, AV_PIX_FMT_YUV422P);
  Feeder feeder(e);
  ASSERT_EQ(feeder.Frames(100), 1);  // 4 s
  ASSERT_EQ(e.CloseTsOutput(), 1);
  EXPECT_EQ(e.m_pFormatContext, nullptr);
  EXPECT_EQ(e.m_pVideoCodecContext, nullptr);
  EXPECT_EQ(e.m_pRingIo, nullptr);
  EXPECT_EQ(e.m_bOpen, 0);
  EXPECT_EQ(e.ReadTsPackets(std::vector<uint8_t>(kPacket).data(), 1, kPacket), 0);  // closed

  // The whole stream stays readable in the ring; the reader stands at its start.
  ASSERT_EQ(e.m_pTsReadPosition, e.m_pTsRing);
  const std::vector<uint8_t> ts = Written();
  const int packets = static_cast<int>(ts.size() / kPacket);
  ASSERT_GT(packets, 0);
  for (int i = 0; i < packets; ++i) ASSERT_EQ(ts[static_cast<size_t>(i) * kPacket], 0x47) << "packet " << i;
  const std::string path = TempPath("ring.ts");
  WriteFile(path, ts);

  const std::string probe = Shell("ffprobe -v error -show_streams -show_programs -of flat '" + path + "' 2>&1");
  for (const char* expected : {"program_id=4097", "pmt_pid=4096", "service_name=\"测试-1\"",
                               "service_provider=\"NorVane\"", "codec_name=\"mpeg2video\"", "width=720",
                               "height=576", "sample_aspect_ratio=\"16:15\"", "display_aspect_ratio=\"4:3\"",
                               "r_frame_rate=\"25/1\"", "field_order=\"tt\"", "codec_name=\"mp2\"",
                               "sample_rate=\"48000\"", "channels=2", "bit_rate=\"224000\"", "id=\"0x100\"",
                               "id=\"0x101\""})
    EXPECT_NE(probe.find(expected), std::string::npos) << expected << "\n" << probe;
  EXPECT_EQ(Shell("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
  // The multiplex runs at its constant rate: 4 s of 9 Mbit/s.
  const double seconds = 4.0;
  EXPECT_NEAR(ts.size() * 8 / seconds, 9000000.0, 9000000.0 * 0.01);
  std::remove(path.c_str());
}

TEST_F(EncoderOutputs, SettingsReachTheStream) {
  TsEncoderSettings s{};
  s.dwMuxRate = 6000000;
  s.dwVideoRate = 3000000;
  s.dwStreamId1 = 7, s.dwStreamId2 = 300, s.dwStreamId3 = 9;
  s.dwPmtPid = 1000, s.dwVideoPid = 2000, s.dwAudioPid = 2001;
  std::strcpy(s.szProviderName, "Provider");
  std::strcpy(s.szServiceName, "Service");
  s.nPixelFormat = AV_PIX_FMT_YUV422P;
  s.fAspectWidth = 16.0f, s.fAspectHeight = 9.0f;
  ASSERT_EQ(e.SetTsParameters(&s), 1);
  ASSERT_EQ(e.OpenTsOutput(), 1);
  EXPECT_EQ(e.m_pPicture422, nullptr);  // the codec takes 4:2:2 itself
  Feeder feeder(e);
  ASSERT_EQ(feeder.Frames(25), 1);
  ASSERT_EQ(e.CloseTsOutput(), 1);
  const std::string path = TempPath("settings.ts");
  WriteFile(path, Written());
  const std::string probe = Shell("ffprobe -v error -show_streams -show_programs -of flat '" + path + "' 2>&1");
  for (const char* expected : {"program_id=300", "pmt_pid=1000", "service_name=\"Service\"",
                               "service_provider=\"Provider\"", "pix_fmt=\"yuv422p\"", "display_aspect_ratio=\"16:9\"",
                               "id=\"0x7d0\"", "id=\"0x7d1\""})
    EXPECT_NE(probe.find(expected), std::string::npos) << expected << "\n" << probe;
  // The transport stream identifier stands in the PAT (bytes 8 and 9 of its
  // packet), the original network's in the SDT (bytes 13 and 14).
  const std::vector<uint8_t> ts = Written();
  int tsid = -1, onid = -1;
  for (size_t at = 0; at + kPacket <= ts.size() && (tsid < 0 || onid < 0); at += kPacket) {
    const int pid = (ts[at + 1] & 0x1F) << 8 | ts[at + 2];
    if (pid == 0 && tsid < 0) tsid = ts[at + 8] << 8 | ts[at + 9];
    if (pid == 17 && onid < 0) onid = ts[at + 13] << 8 | ts[at + 14];
  }
  EXPECT_EQ(tsid, 7);
  EXPECT_EQ(onid, 9);
  std::remove(path.c_str());
}

TEST_F(EncoderOutputs, AReopenStartsWriterAndReaderAtTheRingsStart) {
  ASSERT_EQ(e.OpenTsOutput(), 1);
  Feeder(e).Frames(5);
  ASSERT_EQ(e.CloseTsOutput(), 1);
  std::vector<uint8_t> some(10 * kPacket);
  ASSERT_EQ(e.ReadTsPackets(some.data(), 10, kPacket), 0);  // closed: nothing
  ASSERT_GT(e.GetReadablePacketCount(), 10);
  ASSERT_EQ(e.OpenTsOutput(), 1);
  EXPECT_EQ(e.m_pTsReadPosition, e.m_pTsRing);
  EXPECT_EQ(e.m_pTsWritePosition, e.m_pTsRing);
  EXPECT_EQ(e.GetReadablePacketCount(), 0);
  // Release closes the open output (and the codecs go with it).
  Feeder(e).Frames(3);
  EXPECT_EQ(e.Release(), 1);
  EXPECT_EQ(e.m_bOpen, 0);
  EXPECT_EQ(e.m_pFormatContext, nullptr);
  EXPECT_EQ(e.m_pAudioCodecContext, nullptr);
}

// The ring writer on its own, as the output context's callback sees it.
class RingWriter : public EncoderOutputs {
 protected:
  void SetUp() override {
    EncoderOutputs::SetUp();
    ASSERT_EQ(e.OpenTsOutput(), 1);  // header only: nothing written yet
    ASSERT_EQ(e.GetReadablePacketCount(), 0);
  }
  void TearDown() override {
    InterlockedExchange(&e.m_bStop, 1);
    EncoderOutputs::TearDown();
  }
  static std::vector<uint8_t> Packets(int first, int count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * kPacket);
    for (int i = 0; i < count; ++i) {
      uint8_t* p = &bytes[static_cast<size_t>(i) * kPacket];
      p[0] = 0x47;
      std::memset(p + 1, (first + i) & 0xFF, kPacket - 1);
      p[2] = static_cast<uint8_t>((first + i) >> 8);
    }
    return bytes;
  }
  static int Number(const uint8_t* p) { return p[2] << 8 | p[1]; }
};

TEST_F(RingWriter, PublishesWholePacketsOnlyWhateverTheCallSizes) {
  const std::vector<uint8_t> stream = Packets(0, 20);
  struct Case {
    const char* name;
    std::vector<int> sizes;
    std::vector<int> readable;  // after each call
  } cases[] = {
      {"whole packets", {kPacket * 3, kPacket}, {3, 4}},
      {"a packet in pieces", {100, 87, 1}, {0, 0, 1}},
      {"across boundaries", {300, 300, 152}, {1, 3, 4}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(e.CloseTsOutput(), 1);
    ASSERT_EQ(e.OpenTsOutput(), 1);
    size_t at = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      ASSERT_EQ(e.WriteRing(stream.data() + at, c.sizes[i]), c.sizes[i]) << c.name;
      at += static_cast<size_t>(c.sizes[i]);
      EXPECT_EQ(e.GetReadablePacketCount(), c.readable[i]) << c.name << " call " << i;
    }
    std::vector<uint8_t> read = Drain();
    ASSERT_EQ(read.size(), at / kPacket * kPacket) << c.name;
    EXPECT_EQ(0, std::memcmp(read.data(), stream.data(), read.size())) << c.name;
  }
}

TEST_F(RingWriter, WrapsInOrderAndWaitsForTheReaderInsteadOfOverwriting) {
  const int ring = static_cast<int>(CFFmpegEncoderPro::kRingPackets);
  // Writer and reader near the ring's end: the next writes wrap.
  uint8_t* nearEnd = e.m_pTsRingEnd - 3 * kPacket;
  e.m_pTsWritePosition = nearEnd;
  ASSERT_EQ(e.SetTsReadPointer(nearEnd), 1);
  std::vector<uint8_t> stream = Packets(0, 8);
  ASSERT_EQ(e.WriteRing(stream.data(), 8 * kPacket), 8 * kPacket);
  EXPECT_EQ(e.m_pTsWritePosition, e.m_pTsRing + 5 * kPacket);
  std::vector<uint8_t> read = Drain();
  ASSERT_EQ(read, stream);  // the ring's tail, then its head

  // A full ring (all but one packet unread) makes the writer wait until the
  // reader takes packets; nothing unread is overwritten.
  e.m_pTsWritePosition = e.m_pTsRing + static_cast<size_t>(ring - 1) * kPacket;
  ASSERT_EQ(e.SetTsReadPointer(e.m_pTsRing), 1);
  ASSERT_EQ(e.GetReadablePacketCount(), ring - 1);
  std::memset(e.m_pTsRing, 0xAB, 2 * kPacket);
  InterlockedExchange(&e.m_bStop, 0);
  std::vector<uint8_t> more = Packets(1000, 2);
  std::atomic<int> written{-1};
  std::thread writer([&] { written = e.WriteRing(more.data(), 2 * kPacket); });
  Sleep(20);
  EXPECT_EQ(written.load(), -1);
  EXPECT_EQ(e.m_pTsRing[kPacket], 0xAB);
  std::vector<uint8_t> two(2 * kPacket);
  ASSERT_EQ(e.ReadTsPackets(two.data(), 2, kPacket), 2);
  EXPECT_EQ(two[0], 0xAB);
  EXPECT_EQ(two[kPacket], 0xAB);
  ASSERT_TRUE(qmtest::WaitFor([&] { return written.load() == 2 * kPacket; }));
  writer.join();
  EXPECT_EQ(e.GetReadablePacketCount(), ring - 1);
  EXPECT_EQ(Number(e.m_pTsRingEnd - kPacket), 1000);
  EXPECT_EQ(Number(e.m_pTsRing), 1001);
}

TEST_F(RingWriter, AStopReleasesAWaitingWriterAndTheStreamStaysOnPacketBoundaries) {
  const int ring = static_cast<int>(CFFmpegEncoderPro::kRingPackets);
  e.m_pTsWritePosition = e.m_pTsRing + static_cast<size_t>(ring - 1) * kPacket;
  ASSERT_EQ(e.SetTsReadPointer(e.m_pTsRing), 1);
  InterlockedExchange(&e.m_bStop, 0);
  std::vector<uint8_t> stream = Packets(0, 6);
  std::atomic<int> written{-1};
  // 100 bytes go out before the wait: the writer blocks in the middle of a packet.
  std::thread writer([&] { written = e.WriteRing(stream.data(), 3 * kPacket + 100); });
  Sleep(10);
  EXPECT_EQ(written.load(), -1);
  InterlockedExchange(&e.m_bStop, 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return written.load() == 3 * kPacket + 100; }));
  writer.join();
  // Room again: the rest of the torn packet is dropped, packet 4 comes out whole.
  std::vector<uint8_t> all(static_cast<size_t>(ring) * kPacket);
  ASSERT_EQ(e.ReadTsPackets(all.data(), ring, kPacket), ring - 1);
  ASSERT_EQ(e.WriteRing(stream.data() + 3 * kPacket + 100, 3 * kPacket - 100), 3 * kPacket - 100);
  std::vector<uint8_t> read = Drain();
  ASSERT_EQ(read.size(), 2u * kPacket);
  EXPECT_EQ(0, std::memcmp(read.data(), stream.data() + 4 * kPacket, 2 * kPacket));
}

TEST_F(RingWriter, ReadTsPacketsCopiesWhatIsUnreadUpToTheMaximum) {
  struct Case {
    const char* name;
    int written, maximum, stride;
    bool destination;
    int result, left;
  } cases[] = {
      {"stride 187", 10, 4, 187, true, 0, 10},  {"empty ring", 0, 4, 188, true, 0, 0},
      {"maximum 0", 10, 0, 188, true, 0, 10},   {"no destination", 10, 4, 188, false, 0, 10},
      {"4 of 10", 10, 4, 188, true, 4, 6},       {"all of 10", 10, 20, 188, true, 10, 0},
      {"stride 204", 10, 3, 204, true, 3, 7},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(e.CloseTsOutput(), 1);
    ASSERT_EQ(e.OpenTsOutput(), 1);
    const std::vector<uint8_t> stream = Packets(0, c.written);
    if (c.written) {
      ASSERT_EQ(e.WriteRing(stream.data(), c.written * kPacket), c.written * kPacket);
    }
    std::vector<uint8_t> slots(static_cast<size_t>(std::max(c.maximum, 1)) * c.stride + kPacket, 0xEE);
    EXPECT_EQ(e.ReadTsPackets(c.destination ? slots.data() : nullptr, c.maximum, c.stride), c.result) << c.name;
    EXPECT_EQ(e.GetReadablePacketCount(), c.left) << c.name;
    for (int i = 0; i < c.result; ++i) {
      const uint8_t* slot = &slots[static_cast<size_t>(i) * c.stride];
      EXPECT_EQ(0, std::memcmp(slot, &stream[static_cast<size_t>(i) * kPacket], kPacket)) << c.name << " " << i;
      if (c.stride > kPacket) {
        EXPECT_EQ(slot[kPacket], 0xEE) << c.name;  // the slot's rest is left as it was
      }
    }
    EXPECT_EQ(slots[static_cast<size_t>(c.result) * c.stride], 0xEE) << c.name;  // nothing behind the last
  }
  // The next read goes on where the last one ended.
  std::vector<uint8_t> next(7 * kPacket);
  ASSERT_EQ(e.ReadTsPackets(next.data(), 7, kPacket), 7);
  EXPECT_EQ(Number(next.data()), 3);
}

TEST_F(RingWriter, TheMonitorReadsTheSameStreamFromItsOwnPosition) {
  std::vector<uint8_t> stream = Packets(0, 10);
  ASSERT_EQ(e.WriteRing(stream.data(), 10 * kPacket), 10 * kPacket);
  struct Case {
    int count, length;
    int result;
  } refused[] = {{0, kPacket, 0}, {-1, kPacket, 0}, {4, 187, 0}};
  std::vector<uint8_t> slots(10 * 204, 0xEE);
  for (const Case& c : refused) EXPECT_EQ(e.WriteTsPackets(slots.data(), c.count, c.length), c.result);
  EXPECT_EQ(e.WriteTsPackets(nullptr, 4, kPacket), 0);

  // 204-byte slots: the packet and then the slot's rest untouched.
  ASSERT_EQ(e.WriteTsPackets(slots.data(), 4, 204), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Number(&slots[static_cast<size_t>(i) * 204]), i);
    EXPECT_EQ(slots[static_cast<size_t>(i) * 204 + kPacket], 0xEE);
  }
  EXPECT_EQ(e.GetReadablePacketCount(), 10);  // the main reader did not move
  // The main reader takes 7: the monitor, at 4, goes on at 4, since the
  // packets taken stay in the ring.
  std::vector<uint8_t> seven(7 * kPacket);
  ASSERT_EQ(e.ReadTsPackets(seven.data(), 7, kPacket), 7);
  std::vector<uint8_t> rest(10 * kPacket);
  ASSERT_EQ(e.WriteTsPackets(rest.data(), 10, kPacket), 6);
  EXPECT_EQ(Number(&rest[0]), 4);
  EXPECT_EQ(Number(&rest[5 * kPacket]), 9);
  EXPECT_EQ(e.WriteTsPackets(rest.data(), 10, kPacket), 0);  // caught up
  // The monitor may lag the main reader by kMonitorLagPackets; further
  // behind, it takes up at the main reader.
  const int lag = static_cast<int>(CFFmpegEncoderPro::kMonitorLagPackets);
  std::vector<uint8_t> more = Packets(10, lag + 20);
  ASSERT_EQ(e.WriteRing(more.data(), static_cast<int>(more.size())), static_cast<int>(more.size()));
  std::vector<uint8_t> taken(static_cast<size_t>(lag + 3) * kPacket);
  ASSERT_EQ(e.ReadTsPackets(taken.data(), lag + 3, kPacket), lag + 3);  // at lag + 10, the monitor at 10
  ASSERT_EQ(e.WriteTsPackets(rest.data(), 1, kPacket), 1);
  EXPECT_EQ(Number(&rest[0]), 10);
  ASSERT_EQ(e.ReadTsPackets(taken.data(), 2, kPacket), 2);  // at lag + 12, the monitor at 11
  ASSERT_EQ(e.WriteTsPackets(rest.data(), 10, kPacket), 10);
  EXPECT_EQ(Number(&rest[0]), lag + 12);
  ASSERT_EQ(e.CloseTsOutput(), 1);
  EXPECT_EQ(e.WriteTsPackets(rest.data(), 10, kPacket), 0);  // closed
}

// A monitor behind the main reader, within its lag, keeps the writer off its
// packets: the writer (told to stop) drops what has no room.
TEST_F(RingWriter, AMonitorWithinItsLagKeepsItsPacketsFromTheWriter) {
  const int ring = static_cast<int>(CFFmpegEncoderPro::kRingPackets);
  const std::vector<uint8_t> first = Packets(0, 100);
  ASSERT_EQ(e.WriteRing(first.data(), 100 * kPacket), 100 * kPacket);
  std::vector<uint8_t> slots(10 * kPacket);
  ASSERT_EQ(e.WriteTsPackets(slots.data(), 10, kPacket), 10);  // the monitor at 10
  std::vector<uint8_t> taken(100 * kPacket);
  ASSERT_EQ(e.ReadTsPackets(taken.data(), 100, kPacket), 100);  // the main reader at 100
  const std::vector<uint8_t> more = Packets(100, ring);
  ASSERT_EQ(e.WriteRing(more.data(), static_cast<int>(more.size())), static_cast<int>(more.size()));
  // All but one slot hold the monitor's unread packets 10 on.
  EXPECT_EQ(e.GetReadablePacketCount(), ring - 91);
  ASSERT_EQ(e.WriteTsPackets(slots.data(), 10, kPacket), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Number(&slots[static_cast<size_t>(i) * kPacket]), 10 + i);
}

TEST_F(RingWriter, TheReadersKeepUpWithAWriterAcrossManyWraps) {
  // More than two rings' worth in odd-sized calls; the main reader must see
  // every packet in order, the monitor an ordered subset.
  const int total = 2 * static_cast<int>(CFFmpegEncoderPro::kRingPackets) + 12345;
  auto number = [](const uint8_t* p) { return p[1] | p[2] << 8 | p[3] << 16; };
  InterlockedExchange(&e.m_bStop, 0);
  std::thread writer([&] {
    std::vector<uint8_t> chunk;
    int next = 0;
    size_t offset = 0;  // bytes of the current packet already handed over
    std::vector<uint8_t> packet(kPacket);
    const int sizes[] = {1316, 100, 188 * 64, 7, 5000};
    for (int call = 0; next < total; ++call) {
      chunk.clear();
      const int size = sizes[call % 5];
      while (static_cast<int>(chunk.size()) < size && next < total) {
        packet[0] = 0x47;
        packet[1] = static_cast<uint8_t>(next), packet[2] = static_cast<uint8_t>(next >> 8);
        packet[3] = static_cast<uint8_t>(next >> 16);
        const size_t n = std::min<size_t>(kPacket - offset, static_cast<size_t>(size) - chunk.size());
        chunk.insert(chunk.end(), packet.begin() + static_cast<long>(offset),
                     packet.begin() + static_cast<long>(offset + n));
        offset += n;
        if (offset == kPacket) offset = 0, ++next;
      }
      e.WriteRing(chunk.data(), static_cast<int>(chunk.size()));
    }
  });
  std::atomic<bool> mainDone{false};
  std::atomic<int> monitorBad{0}, monitorSeen{0};
  std::thread monitor([&] {
    std::vector<uint8_t> slots(50 * 204);
    int last = -1;
    while (!mainDone) {
      const int n = e.WriteTsPackets(slots.data(), 50, 204);
      for (int i = 0; i < n; ++i) {
        const int k = number(&slots[static_cast<size_t>(i) * 204]);
        if (k <= last || slots[static_cast<size_t>(i) * 204] != 0x47) ++monitorBad;
        last = k;
      }
      monitorSeen += n;
      if (n == 0) Sleep(1);
    }
  });
  std::vector<uint8_t> buffer(1000 * kPacket);
  int expected = 0, bad = 0;
  while (expected < total && bad == 0) {
    const int n = e.ReadTsPackets(buffer.data(), 1000, kPacket);
    for (int i = 0; i < n; ++i)
      if (number(&buffer[static_cast<size_t>(i) * kPacket]) != expected++) ++bad;
    if (n == 0) Sleep(1);
    // On a loaded machine the monitor's thread may not have run yet: the main
    // reader waits for it (at most 10 s) before it takes the rest of the stream.
    for (int waited = 0; monitorSeen.load() == 0 && waited < 10000; ++waited) Sleep(1);
  }
  mainDone = true;
  if (bad) InterlockedExchange(&e.m_bStop, 1);
  writer.join();
  monitor.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(expected, total);
  EXPECT_EQ(monitorBad.load(), 0);
  EXPECT_GT(monitorSeen.load(), 0);
}

TEST_F(EncoderOutputs, TheFileOutputWritesAProgramStream) {
  const std::string path = TempPath("record.mpg");
  VideoEncoderSettings video{5000000, 0, 4.0f, 3.0f};
  ASSERT_EQ(e.SetVideoParameters(&video), 1);
  ASSERT_EQ(e.OpenFile(CString(qmwin::FromUtf8(path).c_str())), 1);
  EXPECT_EQ(e.m_nOutputMode, 2);
  EXPECT_EQ(e.CloseTsOutput(), 0);  // not the open output
  Feeder(e).Frames(50);
  ASSERT_EQ(e.CloseFile(), 1);
  EXPECT_EQ(e.m_bOpen, 0);
  const std::string probe = Shell("ffprobe -v error -show_format -show_streams -of flat '" + path + "' 2>&1");
  for (const char* expected : {"format_name=\"mpeg\"", "codec_name=\"mpeg2video\"", "codec_name=\"mp2\"",
                               "width=720", "sample_rate=\"48000\""})
    EXPECT_NE(probe.find(expected), std::string::npos) << expected << "\n" << probe;
  EXPECT_EQ(Shell("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
  std::remove(path.c_str());

  // A file that cannot be made fails the open and leaves the output closed.
  EXPECT_EQ(e.OpenFile(L"/nonexistent-folder/x.mpg"), 0);
  EXPECT_EQ(e.m_bOpen, 0);
  EXPECT_EQ(e.m_pFormatContext, nullptr);
  EXPECT_EQ(e.OpenFile(L""), 0);
}

TEST_F(EncoderOutputs, AnOutputWhoseVideoCodecRefusesItsSettingsDoesNotOpen) {
  // The MPEG-2 encoder takes no packed RGB: the open fails whole and can be
  // made again once the settings are right.
  TsEncoderSettings s{};
  s.dwMuxRate = 9000000, s.dwVideoRate = 4300000;
  s.dwStreamId1 = 1, s.dwStreamId2 = 4097, s.dwStreamId3 = 1;
  s.dwPmtPid = 4096, s.dwVideoPid = 256, s.dwAudioPid = 257;
  s.nPixelFormat = AV_PIX_FMT_RGB24;
  s.fAspectWidth = 4.0f, s.fAspectHeight = 3.0f;
  VideoEncoderSettings v{4200000, AV_PIX_FMT_RGB24, 4.0f, 3.0f};
  ASSERT_EQ(e.SetTsParameters(&s), 1);
  ASSERT_EQ(e.SetVideoParameters(&v), 1);
  const std::string path = TempPath("refused.mpg");
  struct Case {
    const char* name;
    std::function<int()> open;
  } cases[] = {{"transport stream", [&] { return e.OpenTsOutput(); }},
               {"file", [&] { return e.OpenFile(CString(qmwin::FromUtf8(path).c_str())); }}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.open(), 0) << c.name;
    EXPECT_EQ(e.m_bOpen, 0) << c.name;
    EXPECT_EQ(e.m_pFormatContext, nullptr) << c.name;
    EXPECT_EQ(e.m_pVideoCodecContext, nullptr) << c.name;
    EXPECT_EQ(e.m_pAudioCodecContext, nullptr) << c.name;
  }
  s.nPixelFormat = AV_PIX_FMT_YUV420P;
  ASSERT_EQ(e.SetTsParameters(&s), 1);
  EXPECT_EQ(e.OpenTsOutput(), 1);
  EXPECT_EQ(e.CloseTsOutput(), 1);
  std::remove(path.c_str());
}

TEST(EncoderOutputsUnloaded, OpensFailWithoutTheLibraries) {
  CFFmpegEncoderPro e(nullptr);
  EXPECT_EQ(e.OpenTsOutput(), 0);
  EXPECT_EQ(e.OpenFile(L"/tmp/x.mpg"), 0);
  EXPECT_EQ(e.CloseTsOutput(), 1);
  EXPECT_EQ(e.CloseFile(), 1);
}

}  // namespace
