// Streams and checks of the cut-point tools' tests: the key-picture packets
// that ffprobe shows in a stream, a stream cut into the files of an input
// list, the cut points of a list, a read-ahead reader whose opens and reads
// the tests watch, hand-built MPEG-2 intra pictures in transport packets,
// and copies of a stream with bytes changed at random.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ReadAheadFile.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/MadeOnce.h"
#include "tests/sdk/tstools/common/ConverterStreams.h"
#include "tests/sdk/tstools/slice_decoder/SliceStreamWriter.h"

namespace cuttest {

constexpr int64_t kPacket = 188;
constexpr int32_t kVideoPid = 0x100;  // ffmpeg's

// The file positions of the packets that begin the key-picture PES of the
// first video stream, as ffprobe shows them.
inline std::vector<int64_t> KeyPacketPositions(const std::string& path) {
  std::vector<int64_t> keys;
  std::istringstream lines(qmtest::CommandOutput(
      "ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=pos,flags -of compact=p=0 '" + path +
      "' 2>&1"));
  for (std::string line; std::getline(lines, line);) {
    const size_t pos = line.find("pos=");
    const size_t flags = line.find("flags=");
    if (pos == std::string::npos || flags == std::string::npos) continue;
    if (line[flags + 6] == 'K') keys.push_back(std::stoll(line.substr(pos + 4)));
  }
  return keys;
}

// Writes the ffmpeg command's stream to `path` and reads it back with its key
// packets; the bytes are empty when ffmpeg failed. The stream is made once per
// build tree (qmtest::MadeOnce) and copied to `path`.
struct FfmpegStream {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> keys;
  std::string errors;
};
inline FfmpegStream MakeFfmpegStream(const std::string& path, const std::string& arguments) {
  FfmpegStream s;
  const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " -f mpegts ";
  const qmtest::MadeFile made =
      qmtest::MadeOnce("cut-tool.ts", command, [&](const std::string& out, std::string& messages) {
        messages = qmtest::CommandOutput(command + "'" + out + "' 2>&1");
        const std::vector<uint8_t> bytes = demuxtest::ReadFile(out);
        return !bytes.empty() && bytes.size() % kPacket == 0;
      });
  s.errors = made.messages;
  if (!made.made) return s;
  std::error_code ec;
  std::filesystem::copy_file(made.path, path, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    s.errors += "copying " + made.path + " to " + path + ": " + ec.message();
    return s;
  }
  s.bytes = demuxtest::ReadFile(path);
  if (s.bytes.empty() || s.bytes.size() % kPacket != 0) s.bytes.clear();
  s.keys = KeyPacketPositions(path);
  return s;
}

// The stream cut at the given positions into files of a list (names sorting
// in stream order), each with the packet grid it has: the list's positions
// are the stream's.
class FileList {
 public:
  FileList(const convtest::TempDir& dir, const std::vector<uint8_t>& bytes, const std::vector<int64_t>& cuts,
           const std::string& stem = "part") {
    std::vector<int64_t> edges = {0};
    edges.insert(edges.end(), cuts.begin(), cuts.end());
    edges.push_back(static_cast<int64_t>(bytes.size()));
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
      const std::string path = dir / (stem + "_" + std::to_string(i) + ".ts");
      convtest::WriteFile(path, std::vector<uint8_t>(bytes.begin() + edges[i], bytes.begin() + edges[i + 1]));
      list.AddFile(path.c_str(), edges[i + 1] - edges[i], static_cast<int32_t>((kPacket - edges[i] % kPacket) % kPacket));
      paths.push_back(path);
    }
  }
  CInputFileList list;
  std::vector<std::string> paths;
};

// The cut points of a list in list order: (list position, kind).
inline std::vector<std::pair<int64_t, int32_t>> CutPoints(CInputFileList& list) {
  std::vector<std::pair<int64_t, int32_t>> points;
  for (CutPoint* p = list.NextCutPoint(nullptr); p != nullptr; p = list.NextCutPoint(p))
    points.emplace_back(p->pEntry->llStartOffset + p->llOffset, p->nKind);
  return points;
}

// A read-ahead reader whose opens (per path), bytes read and failing reads
// the test sees and sets; the hooks are the process's, one reader at a time.
class WatchedReader {
 public:
  WatchedReader() : file_(&kHooks) {
    State().Reset();
    ok_ = file_.Init(65536, 4096);
  }
  ~WatchedReader() { file_.Release(); }
  CReadAheadFile* get() { return ok_ ? &file_ : nullptr; }
  int Opens(const std::string& path) {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().opens[path];
  }
  int64_t BytesRead() const { return State().bytes.load(); }
  // The reads of the file that begin at or after this offset fail (the
  // reader reads aligned blocks of 64 KiB: the bytes up to the first block
  // boundary at or after the offset still arrive).
  void FailFrom(int64_t offset) { State().failFrom.store(offset); }

 private:
  struct Shared {
    std::mutex lock;
    std::map<std::string, int> opens;
    std::map<int, std::string> names;
    std::atomic<int64_t> bytes{0};
    std::atomic<int64_t> failFrom{-1};
    void Reset() {
      std::lock_guard<std::mutex> hold(lock);
      opens.clear();
      names.clear();
      bytes = 0;
      failFrom = -1;
    }
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  static int Open(const char* path, int flags) {
    const int fd = ::open(path, flags);
    if (fd >= 0) {
      std::lock_guard<std::mutex> hold(State().lock);
      ++State().opens[path];
    }
    return fd;
  }
  static ssize_t Read(int fd, void* data, size_t bytes, off_t offset) {
    const int64_t failFrom = State().failFrom.load();
    if (failFrom >= 0 && offset >= failFrom) {
      errno = EIO;
      return -1;
    }
    const ssize_t n = ::pread(fd, data, bytes, offset);
    if (n > 0) State().bytes += n;
    return n;
  }
  static constexpr ReadAheadFileHooks kHooks{nullptr, nullptr, Open, Read};
  CReadAheadFile file_;
  bool ok_ = false;
};

// A file of `size` zero bytes that takes no room (no packet of any PID in it).
inline bool MakeSparseFile(const std::string& path, int64_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool sized = ftruncate(fileno(f), size) == 0;
  fclose(f);
  return sized;
}

// What a tool's progress calls passed, and the answer they get.
struct ProgressCall {
  std::string input;
  bool output;
  int64_t position, processed, total, written;
  int32_t seconds, value;
};
struct ProgressRecord {
  static std::vector<ProgressCall>& Calls() {
    static std::vector<ProgressCall> calls;
    return calls;
  }
  static uint8_t& Answer() {
    static uint8_t answer = 1;
    return answer;
  }
  static uint8_t Callback(const char* input, const char* output, int64_t position, int64_t processed, int64_t total,
                          int64_t written, int32_t seconds, int32_t value) {
    Calls().push_back({input != nullptr ? input : "", output != nullptr, position, processed, total, written, seconds,
                       value});
    return Answer();
  }
};

// ---- Hand-built intra pictures --------------------------------------------

// The DC colour of one macroblock (4:2:0, intra DC precision 0).
struct Colour {
  int y, cb, cr;
};
constexpr Colour kBlack{16, 128, 128};
constexpr Colour kOrange{150, 60, 180};

// A 1920 x 1080 intra picture behind a sequence header, DC values only:
// macroblock columns [barColumns, 120 - barColumns) in the middle colour, the
// others black.
inline std::vector<uint8_t> HdIntraPicture(int barColumns, Colour middle = kOrange) {
  vhtest::VideoStreamBuilder b;
  vhtest::VideoStreamBuilder::Sequence s;
  s.width = 1920;
  s.height = 1080;
  s.aspect = 3;
  b.SequenceHeader(s);
  vhtest::VideoStreamBuilder::SequenceExt e;
  b.SequenceExtension(e);
  b.GroupOfPictures();
  b.PictureHeader(1);
  const sdtest::PictureFlags flags;
  sdtest::PictureCoding(b, flags);
  sdtest::SliceWriter slices(b, flags);
  for (int row = 0; row < 68; ++row) {
    std::vector<sdtest::Macroblock> macroblocks(120);
    for (int column = 0; column < 120; ++column) {
      const Colour c = column < barColumns || column >= 120 - barColumns ? kBlack : middle;
      for (int k = 0; k < 4; ++k) macroblocks[column].dc[k] = c.y;
      macroblocks[column].dc[4] = c.cb;
      macroblocks[column].dc[5] = c.cr;
    }
    slices.Slice(row + 1, macroblocks);
  }
  return b.bytes();
}

// A null packet (PID 0x1FFF).
inline void PutNullPacket(std::vector<uint8_t>* ts) {
  uint8_t p[188];
  std::fill(p, p + 188, 0xFF);
  p[0] = 0x47;
  p[1] = 0x1F;
  p[2] = 0xFF;
  p[3] = 0x10;
  ts->insert(ts->end(), p, p + 188);
}

// A small P picture: its header, its coding extension and one slice header.
inline std::vector<uint8_t> SmallPredictedPicture() {
  vhtest::VideoStreamBuilder b;
  b.PictureHeader(2);
  b.PictureCodingExtension(3);
  b.Slice(1);
  return b.bytes();
}

// Pictures in video PES packets on kVideoPid, each followed by null packets
// (PID 0x1FFF) up to its number of packets.
inline std::vector<uint8_t> PictureStream(const std::vector<std::pair<const std::vector<uint8_t>*, int>>& pictures) {
  std::vector<uint8_t> ts;
  uint8_t cc = 0;
  for (const auto& [picture, packets] : pictures) {
    const size_t start = ts.size();
    convtest::PutPes(&ts, kVideoPid, &cc, convtest::Pes(0xE0, *picture));
    while (ts.size() < start + static_cast<size_t>(packets) * kPacket) PutNullPacket(&ts);
  }
  return ts;
}

// A copy of the stream with `changes` bytes set to random values (the sync
// bytes among them as often as any other).
inline std::vector<uint8_t> Corrupted(const std::vector<uint8_t>& bytes, int changes, uint32_t seed) {
  std::vector<uint8_t> out = bytes;
  std::mt19937 random(seed);
  if (out.empty()) return out;
  std::uniform_int_distribution<size_t> at(0, out.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  for (int i = 0; i < changes; ++i) out[at(random)] = static_cast<uint8_t>(value(random));
  return out;
}

}  // namespace cuttest
