// Media files are outside input: a demuxer opened through OpenDemuxer reads
// its own input and nothing else. An HLS playlist, a concat script and an MP4
// whose data reference each name a FIFO beside them never open the FIFO, even
// with the demuxer options that would let them follow the name; and a format
// off the whitelist is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/ff/FfApi.h"
#include "tests/platform/dshow/DShowTest.h"

namespace {

using qmdshow::ff::FfApi;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file read through the callbacks of a custom AVIO context.
struct MemoryInput {
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto* in = static_cast<MemoryInput*>(opaque);
    int64_t left = static_cast<int64_t>(in->bytes.size()) - in->position;
    if (left <= 0) return AVERROR_EOF;
    int n = static_cast<int>(std::min<int64_t>(left, size));
    std::memcpy(buffer, in->bytes.data() + in->position, static_cast<size_t>(n));
    in->position += n;
    return n;
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* in = static_cast<MemoryInput*>(opaque);
    int64_t size = static_cast<int64_t>(in->bytes.size());
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: break;
      case SEEK_CUR: offset += in->position; break;
      case SEEK_END: offset += size; break;
      default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    in->position = offset;
    return offset;
  }
};

// Runs body on a thread while watching whether anyone opens the FIFO for
// reading: such an open blocks until a writer comes, so the watcher, trying a
// non-blocking write open, always sees it (and then releases the reader).
bool OpensFifo(const std::string& fifo, const std::function<void()>& body) {
  std::atomic<bool> done{false};
  bool opened = false;
  std::thread worker([&] {
    body();
    done = true;
  });
  while (!done) {
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) {
      opened = true;
      close(w);  // the reader sees the end of the file
    }
    usleep(1000);
  }
  worker.join();
  return opened;
}

// The first dref box inside moov (video track first), as offsets of the box
// and of each box that holds it.
bool FindDref(const std::vector<uint8_t>& f, size_t* dref, size_t* drefSize, std::vector<size_t>* parents) {
  auto u32 = [&](size_t at) {
    return (uint32_t{f[at]} << 24) | (uint32_t{f[at + 1]} << 16) | (uint32_t{f[at + 2]} << 8) | f[at + 3];
  };
  const char* path[] = {"moov", "trak", "mdia", "minf", "dinf", "dref"};
  size_t begin = 0, end = f.size();
  for (int level = 0; level < 6; ++level) {
    bool found = false;
    for (size_t at = begin; at + 8 <= end;) {
      size_t size = u32(at);
      if (size < 8 || at + size > end) return false;
      if (std::memcmp(&f[at + 4], path[level], 4) == 0) {
        if (level == 5) {
          *dref = at;
          *drefSize = size;
          return true;
        }
        parents->push_back(at);
        begin = at + 8;
        end = at + size;
        found = true;
        break;
      }
      at += size;
    }
    if (!found) return false;
  }
  return false;
}

// The MP4 with its video track's data reference replaced by a Mac alias
// record whose absolute path names target. moov must follow mdat, so that no
// chunk offset moves.
bool WriteMp4WithDref(const std::string& source, const std::string& out, const std::string& target) {
  std::vector<uint8_t> f = FileBytes(source);
  size_t dref = 0, drefSize = 0;
  std::vector<size_t> parents;
  if (f.size() < 16 || !FindDref(f, &dref, &drefSize, &parents)) return false;
  if (parents.front() < 8) return false;
  std::vector<uint8_t> e;
  auto put16 = [&](uint32_t v) {
    e.push_back(static_cast<uint8_t>(v >> 8));
    e.push_back(static_cast<uint8_t>(v));
  };
  auto put32 = [&](uint32_t v) {
    put16(v >> 16);
    put16(v & 0xFFFF);
  };
  put32(0);  // entry size, patched below
  e.insert(e.end(), {'a', 'l', 'i', 's'});
  put32(0);                     // version and flags: not in this file
  e.resize(e.size() + 10, 0);   // user type, record size, version, kind
  e.push_back(0);               // volume name: empty
  e.resize(e.size() + 27, 0);
  e.resize(e.size() + 12, 0);   // creation date, file system, drive type, parent id
  std::string name = target.substr(target.rfind('/') + 1);
  e.push_back(static_cast<uint8_t>(std::min<size_t>(name.size(), 63)));
  size_t nameAt = e.size();
  e.resize(e.size() + 63, 0);
  std::memcpy(&e[nameAt], name.data(), std::min<size_t>(name.size(), 63));
  e.resize(e.size() + 16, 0);  // file number, creation date, type, creator
  put16(0);                    // levels up from the alias
  put16(0);                    // levels down to the target
  e.resize(e.size() + 16, 0);  // volume attributes, file system id, reserved
  put16(2);                    // record: absolute path
  put16(static_cast<uint32_t>(target.size()));
  e.insert(e.end(), target.begin(), target.end());
  if (target.size() & 1) e.push_back(0);
  put16(0xFFFF);  // end of records
  put16(0);
  uint32_t entrySize = static_cast<uint32_t>(e.size());
  e[0] = static_cast<uint8_t>(entrySize >> 24);
  e[1] = static_cast<uint8_t>(entrySize >> 16);
  e[2] = static_cast<uint8_t>(entrySize >> 8);
  e[3] = static_cast<uint8_t>(entrySize);

  std::vector<uint8_t> box;
  uint32_t boxSize = 16 + entrySize;
  for (int s = 24; s >= 0; s -= 8) box.push_back(static_cast<uint8_t>(boxSize >> s));
  box.insert(box.end(), {'d', 'r', 'e', 'f', 0, 0, 0, 0, 0, 0, 0, 1});
  box.insert(box.end(), e.begin(), e.end());
  int64_t grow = static_cast<int64_t>(box.size()) - static_cast<int64_t>(drefSize);
  for (size_t at : parents) {
    uint32_t size = (uint32_t{f[at]} << 24) | (uint32_t{f[at + 1]} << 16) | (uint32_t{f[at + 2]} << 8) | f[at + 3];
    size = static_cast<uint32_t>(size + grow);
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  f.erase(f.begin() + static_cast<std::ptrdiff_t>(dref), f.begin() + static_cast<std::ptrdiff_t>(dref + drefSize));
  f.insert(f.begin() + static_cast<std::ptrdiff_t>(dref), box.begin(), box.end());
  // moov after mdat: nothing before the dref moved.
  for (size_t at = 0; at + 8 <= f.size();) {
    uint32_t size = (uint32_t{f[at]} << 24) | (uint32_t{f[at + 1]} << 16) | (uint32_t{f[at + 2]} << 8) | f[at + 3];
    if (std::memcmp(&f[at + 4], "moov", 4) == 0) break;
    if (std::memcmp(&f[at + 4], "mdat", 4) == 0 && at > parents.front()) return false;
    if (size < 8) return false;
    at += size;
  }
  WriteBytes(out, f);
  return true;
}

class InputSafetyTest : public qmdshow_test::DShowTest {
 protected:
  void SetUp() override {
    api_ = qmdshow::ff::Ffmpeg();
    ASSERT_NE(api_, nullptr);
    dir_ = testing::TempDir() + "/qm_inputsafety_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    fifo_ = dir_ + "/target.ts";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    qmdshow_test::DShowTest::TearDown();
  }
  // Opens bytes through OpenDemuxer and reads a few packets; the result of the open.
  int OpenAndRead(const std::vector<uint8_t>& bytes, const char* formats, const char* whitelist,
                  AVDictionary* options, int* streams) {
    MemoryInput input{bytes, 0};
    AVIOContext* io = qmdshow::ff::NewReadIo(*api_, &input, &MemoryInput::Read, &MemoryInput::Seek);
    EXPECT_NE(io, nullptr);
    AVFormatContext* ctx = nullptr;
    int result = qmdshow::ff::OpenDemuxer(*api_, io, formats, whitelist, qmdshow::ff::FfDemuxLimits{}, options, &ctx);
    *streams = ctx ? static_cast<int>(ctx->nb_streams) : -1;
    if (ctx) {
      AVPacket* packet = api_->av_packet_alloc();
      for (int i = 0; i < 20 && api_->av_read_frame(ctx, packet) >= 0; ++i) api_->av_packet_unref(packet);
      api_->av_packet_free(&packet);
    }
    qmdshow::ff::CloseDemuxer(*api_, &ctx, &io);
    EXPECT_EQ(io, nullptr);
    return result;
  }
  static std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

  const FfApi* api_ = nullptr;
  std::string dir_;
  std::string fifo_;
};

TEST_F(InputSafetyTest, NestedInputsNamingAFifoNeverOpenIt) {
  std::string mp4 = dir_ + "/dref.mp4";
  ASSERT_TRUE(WriteMp4WithDref(std::string(QM_MEDIA_DIR) + "/seek.mp4", mp4, fifo_));
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* formats;
    const char* whitelist;
    std::vector<std::pair<const char*, const char*>> options;
    bool opens;  // the demuxer itself opens (it then finds the FIFO unreachable)
  };
  const std::string m3u8 = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                           "#EXTINF:2.0,\n" + fifo_ + "\n#EXT-X-ENDLIST\n";
  const std::string concat = "ffconcat version 1.0\nfile '" + fifo_ + "'\n";
  const Row rows[] = {
      // The demuxers the generic whitelist lacks are refused outright...
      {"HLS playlist, probed", Text(m3u8), "", nullptr, {}, false},
      {"concat script, probed", Text(concat), "", nullptr, {}, false},
      {"HLS playlist, named but off the whitelist", Text(m3u8), "hls", nullptr, {}, false},
      // ...and with them allowed, and every option that lets them follow a
      // name, the empty protocol whitelist still keeps them in.
      {"HLS playlist", Text(m3u8), "hls", "hls", {{"allowed_extensions", "ALL"}}, false},
      {"concat script", Text(concat), "concat", "concat", {{"safe", "0"}}, false},
      {"MP4 data reference", FileBytes(mp4), "", "mov,mp4,m4a,3gp,3g2,mj2", {}, true},
      {"MP4 data reference, followed",
       FileBytes(mp4),
       "mov",
       "mov,mp4,m4a,3gp,3g2,mj2",
       {{"enable_drefs", "1"}, {"use_absolute_path", "1"}},
       true},
      // Options may not widen the whitelists.
      {"HLS playlist, options widening the whitelists",
       Text(m3u8),
       "hls",
       "hls",
       {{"protocol_whitelist", "file,crypto,data"}, {"format_whitelist", "hls,mpegts"}, {"allowed_extensions", "ALL"}},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : row.options) api_->av_dict_set(&options, key, value, 0);
    int result = 0, streams = -1;
    EXPECT_FALSE(OpensFifo(fifo_, [&] { result = OpenAndRead(row.bytes, row.formats, row.whitelist, options, &streams); }))
        << "the FIFO was opened";
    api_->av_dict_free(&options);
    if (row.opens) {
      EXPECT_EQ(result, 0) << qmdshow::ff::FfError(*api_, result);
      EXPECT_GE(streams, 1);
    } else {
      EXPECT_LT(result, 0);
      EXPECT_EQ(streams, -1);
    }
  }
}

// The watcher itself: FFmpeg left to open by name does reach the FIFO.
TEST_F(InputSafetyTest, WithoutTheGuardsTheFifoIsOpened) {
  std::string script = dir_ + "/list.ffconcat";
  WriteBytes(script, Text("ffconcat version 1.0\nfile '" + fifo_ + "'\n"));
  bool opened = OpensFifo(fifo_, [&] {
    AVFormatContext* ctx = nullptr;
    AVDictionary* options = nullptr;
    api_->av_dict_set(&options, "safe", "0", 0);
    if (api_->avformat_open_input(&ctx, script.c_str(), api_->av_find_input_format("concat"), &options) >= 0) {
      api_->avformat_find_stream_info(ctx, nullptr);
      api_->avformat_close_input(&ctx);
    }
    api_->av_dict_free(&options);
  });
  EXPECT_TRUE(opened);
}

TEST_F(InputSafetyTest, FormatsOffTheWhitelistAndBadArgumentsAreRefused) {
  std::vector<uint8_t> ps = FileBytes(std::string(QM_MEDIA_DIR) + "/ps2.mpg");
  ASSERT_FALSE(ps.empty());
  int streams = -1;
  EXPECT_EQ(OpenAndRead(ps, "mpeg", "mpeg", nullptr, &streams), 0);
  EXPECT_EQ(streams, 2);
  EXPECT_EQ(OpenAndRead(ps, "", nullptr, nullptr, &streams), 0) << "probed within the generic whitelist";
  EXPECT_LT(OpenAndRead(ps, "mpeg", "avi,wav", nullptr, &streams), 0);
  EXPECT_EQ(streams, -1);
  EXPECT_LT(OpenAndRead(ps, "", "avi,wav", nullptr, &streams), 0) << "probed as mpeg, not on the list";
  EXPECT_LT(OpenAndRead(ps, "no_such_demuxer", "mpeg", nullptr, &streams), 0);
  // Demuxers tried in turn, the input rewound before each.
  EXPECT_EQ(OpenAndRead(ps, "wav,avi,mpeg", "wav,avi,mpeg", nullptr, &streams), 0);
  EXPECT_EQ(streams, 2);
  EXPECT_LT(OpenAndRead(Text("not a media file at all"), "", nullptr, nullptr, &streams), 0);

  AVFormatContext* ctx = reinterpret_cast<AVFormatContext*>(1);
  EXPECT_LT(qmdshow::ff::OpenDemuxer(*api_, nullptr, "", nullptr, {}, nullptr, &ctx), 0);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_LT(qmdshow::ff::OpenDemuxer(*api_, nullptr, "", nullptr, {}, nullptr, nullptr), 0);
  EXPECT_EQ(qmdshow::ff::NewReadIo(*api_, nullptr, nullptr, nullptr), nullptr);
  qmdshow::ff::CloseDemuxer(*api_, nullptr, nullptr);
}

}  // namespace
