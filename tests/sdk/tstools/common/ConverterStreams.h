// Streams and checks of the program-stream converters' tests: transport
// streams that ffmpeg writes at test time, hand-built PES packets cut into
// transport packets, a temporary folder, and the structural check of a part
// file (packs, stuffing or padding, PES lengths, the clock of the packs).
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/CommandOutput.h"
#include "tests/sdk/ts/common/ProgramStreamFiles.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"

namespace convtest {

constexpr int kVideoPid = 0x100;  // ffmpeg's PIDs
constexpr int kAudioPid = 0x101;

// A folder of its own under /tmp, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qm_converter_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
          const std::string n = e->d_name;
          if (n != "." && n != "..") RemoveTree(path + "/" + n);
        }
        closedir(d);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }

 private:
  std::string path_;
};

// A transport stream of ffmpeg's, written into `path`: noisy 352x288 MPEG-2
// video at 25 frames/s (about 0.9 MB per second) with audio of the codec given,
// video on PID 0x100 and audio on 0x101. Empty when ffmpeg failed.
inline std::vector<uint8_t> FfmpegStream(const std::string& path, const std::string& audioCodec, double seconds,
                                         const std::string& extra = "") {
  qmtest::CommandOutput(
      "ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc=size=352x288:rate=25,noise=alls=40:allf=t' -f lavfi "
      "-i sine=frequency=1000:sample_rate=48000 -t " +
      std::to_string(seconds) + " -c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a " + audioCodec + " -b:a 128k " + extra +
      " -f mpegts '" + path + "' 2>&1");
  std::vector<uint8_t> bytes = demuxtest::ReadFile(path);
  return bytes.size() % 188 ? std::vector<uint8_t>() : bytes;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A PES packet: 9 header bytes, a PTS when pts >= 0, the payload.
inline std::vector<uint8_t> Pes(int streamId, const std::vector<uint8_t>& payload, int64_t pts = -1) {
  std::vector<uint8_t> pes = {0,
                              0,
                              1,
                              static_cast<uint8_t>(streamId),
                              0,
                              0,
                              0x80,
                              static_cast<uint8_t>(pts >= 0 ? 0x80 : 0),
                              static_cast<uint8_t>(pts >= 0 ? 5 : 0)};
  if (pts >= 0) {
    pes.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    pes.push_back(static_cast<uint8_t>(pts >> 22));
    pes.push_back(static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
    pes.push_back(static_cast<uint8_t>(pts >> 7));
    pes.push_back(static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE)));
  }
  const size_t length = pes.size() - 6 + payload.size();
  if (length <= 0xFFFF) {
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
  }
  pes.insert(pes.end(), payload.begin(), payload.end());
  return pes;
}

// n bytes counting up from `seed` (never three in a row that make a start code).
inline std::vector<uint8_t> Filler(size_t n, uint8_t seed = 0x10) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x10 + (seed + i) % 0xE0);
  return b;
}

// The bytes cut into transport packets of the PID (the first with the unit
// start), the last packet filled up by an adaptation field; cc runs on.
inline void PutPes(std::vector<uint8_t>* ts, int pid, uint8_t* cc, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  bool first = true;
  while (at < bytes.size() || first) {
    const size_t n = std::min<size_t>(184, bytes.size() - at);
    uint8_t p[188];
    std::fill(p, p + 188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    size_t payload = 4;
    if (n < 184) {
      p[3] = static_cast<uint8_t>(0x30 | (*cc & 0x0F));
      p[4] = static_cast<uint8_t>(183 - n);
      if (n < 183) p[5] = 0x00;
      payload = 4 + 1 + (183 - n);
    } else {
      p[3] = static_cast<uint8_t>(0x10 | (*cc & 0x0F));
    }
    std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n), p + payload);
    ts->insert(ts->end(), p, p + 188);
    *cc = static_cast<uint8_t>((*cc + 1) & 0x0F);
    at += n;
    first = false;
  }
}

// The input bytes that the converters clock at 2,401,587 bytes/s, in 27 MHz units.
inline int64_t ClockOfBytes(int64_t bytes) { return bytes * 27000000 / 2401587; }

inline uint64_t PackClock(const uint8_t* h) {
  const uint64_t base = (static_cast<uint64_t>((h[4] >> 3) & 7) << 30) | (static_cast<uint64_t>(h[4] & 3) << 28) |
                        (static_cast<uint64_t>(h[5]) << 20) | (static_cast<uint64_t>(h[6] >> 3) << 15) |
                        (static_cast<uint64_t>(h[6] & 3) << 13) | (static_cast<uint64_t>(h[7]) << 5) | (h[8] >> 3);
  const uint64_t extension = (static_cast<uint64_t>(h[8] & 3) << 7) | (h[9] >> 1);
  return base * 300 + extension;
}

// What is wrong with a part file of the converters, or "" when it is sound:
// the pack layout (start pack, whole 2048-byte packs, the end code), in every
// data pack one PES of stream 0xE0, 0xC0 or 0xBD with PES_packet_length =
// pack size - 20, 0 to 15 stuffing bytes only in a pack of 2048 bytes, and a
// padding packet of 16 bytes or more behind a shorter one; a clock that starts
// at 0 in the part, never goes back and is the clock of a whole number of
// input packets since the part began.
inline std::string PartFault(const std::vector<uint8_t>& f) {
  const std::string layout = pstest::PackLayoutFault(f);
  if (!layout.empty()) return layout;
  if (f.size() > 4 && PackClock(f.data()) != 0) return "the start pack's clock is not 0";
  uint64_t previous = 0;
  for (size_t at = 2048; at + 4 < f.size(); at += 2048) {
    const std::string where = " in the pack at " + std::to_string(at);
    const uint8_t* h = &f[at];
    if ((h[4] & 0xC0) != 0x40 || (h[13] & 7) != 0) return "not an MPEG-2 pack header without stuffing" + where;
    const uint64_t clock = PackClock(h);
    if (clock < previous) return "the clock goes back" + where;
    previous = clock;
    bool whole = false;
    const int64_t packets = static_cast<int64_t>(clock * 2401587 / 27000000 / 188);
    for (int64_t n = std::max<int64_t>(0, packets - 1); n <= packets + 1 && !whole; ++n) {
      const int64_t c = ClockOfBytes(n * 188);
      whole = static_cast<int64_t>(clock) >= c - 1 && static_cast<int64_t>(clock) <= c + 1;
    }
    if (!whole) return "a clock that no whole number of input packets gives" + where;
    const uint8_t* pes = h + 14;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[3] != 0xE0 && pes[3] != 0xC0 && pes[3] != 0xBD))
      return "no PES of the converters" + where;
    const int size = 20 + ((pes[4] << 8) | pes[5]);
    if (size > 2048) return "a PES beyond its pack" + where;
    if ((pes[6] & 0xC0) != 0x80) return "not an MPEG-2 PES header" + where;
    const int flags = pes[7] >> 6;
    const int stamps = flags == 2 ? 5 : (flags == 3 ? 10 : 0);
    const int stuffing = pes[8] - stamps;
    if (stuffing < 0 || stuffing > 15) return "stuffing of " + std::to_string(stuffing) + where;
    for (int k = 0; k < stuffing; ++k)
      if (pes[9 + stamps + k] != 0xFF) return "stuffing that is not 0xFF" + where;
    if (stuffing > 0 && size != 2048) return "stuffing in a short pack" + where;
    if (size < 2048) {
      if (2048 - size < 16) return "a pack short by fewer than 16 bytes" + where;
      const uint8_t* pad = h + size;
      if (pad[0] != 0 || pad[1] != 0 || pad[2] != 1 || pad[3] != 0xBE || 6 + ((pad[4] << 8) | pad[5]) != 2048 - size)
        return "no padding packet up to the pack's end" + where;
      for (int k = 6; k < 2048 - size; ++k)
        if (pad[k] != 0xFF) return "padding that is not 0xFF" + where;
    }
  }
  return "";
}

// The PES of the data packs of a part (padding packets left out), each with
// its pack's clock.
struct PartPes {
  int streamId;
  bool start;  // carries a PTS, so it begins a PES of the input
  uint64_t clock;
  int stuffing;
  std::vector<uint8_t> header;   // from the start code to the payload
  std::vector<uint8_t> payload;  // behind the header
};
inline std::vector<PartPes> PesOfPart(const std::vector<uint8_t>& f) {
  std::vector<PartPes> out;
  for (size_t at = 2048; at + 4 < f.size(); at += 2048) {
    const uint8_t* pes = &f[at + 14];
    const int size = 20 + ((pes[4] << 8) | pes[5]);
    if (size > 2048) break;
    const int flags = pes[7] >> 6;
    const int stamps = flags == 2 ? 5 : (flags == 3 ? 10 : 0);
    PartPes p{pes[3],
              flags != 0,
              PackClock(&f[at]),
              pes[8] - stamps,
              std::vector<uint8_t>(pes, pes + 9 + pes[8]),
              std::vector<uint8_t>(pes + 9 + pes[8], &f[at] + size)};
    out.push_back(std::move(p));
  }
  return out;
}

// The payload bytes of one stream id over the parts, joined; `skip` bytes of
// each PES left out (the sub-stream header of AC-3).
inline std::vector<uint8_t> JoinedPayload(const std::vector<std::vector<uint8_t>>& parts, int streamId,
                                          size_t skip = 0) {
  std::vector<uint8_t> out;
  for (const auto& part : parts)
    for (const PartPes& p : PesOfPart(part))
      if (p.streamId == streamId && p.payload.size() >= skip)
        out.insert(out.end(), p.payload.begin() + static_cast<long>(skip), p.payload.end());
  return out;
}

// The PES of one stream id in a part, each joined over its packs (a pack
// with a PTS begins a PES); `skip` bytes of each pack's payload left out.
inline std::vector<std::vector<uint8_t>> PesPayloads(const std::vector<uint8_t>& part, int streamId, size_t skip = 0) {
  std::vector<std::vector<uint8_t>> out;
  for (const PartPes& p : PesOfPart(part)) {
    if (p.streamId != streamId || p.payload.size() < skip) continue;
    if (p.start || out.empty()) out.emplace_back();
    out.back().insert(out.back().end(), p.payload.begin() + static_cast<long>(skip), p.payload.end());
  }
  return out;
}

// The PES of a PID in a transport stream: the packet of its unit start and
// its payload behind the PES header.
struct TsPes {
  size_t packet;
  std::vector<uint8_t> payload;
};
inline std::vector<TsPes> PesOfPid(const std::vector<uint8_t>& ts, int pid) {
  std::vector<TsPes> out;
  std::vector<uint8_t> pes;
  size_t start = 0;
  auto flush = [&] {
    if (pes.size() >= 9 && pes.size() >= 9u + pes[8])
      out.push_back({start, std::vector<uint8_t>(pes.begin() + 9 + pes[8], pes.end())});
  };
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    if ((((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[3] & 0x10)) continue;
    const size_t offset = (p[3] & 0x20) ? p[4] + 1u : 0u;
    if (offset >= 184) continue;
    if (p[1] & 0x40) {
      flush();
      pes.clear();
      start = at / 188;
    }
    pes.insert(pes.end(), p + 4 + offset, p + 188);
  }
  flush();
  return out;
}

// What ffprobe says of a file: its format and the ids of its streams.
inline std::string ProbeFormatAndStreams(const std::string& path) {
  return qmtest::CommandOutput("ffprobe -v error -show_entries format=format_name:stream=id -of default=nw=1 '" + path +
                               "' 2>&1");
}

// The video elementary stream that ffmpeg extracts from each file, joined.
inline std::vector<uint8_t> ExtractedVideo(const std::vector<std::string>& paths) {
  std::vector<uint8_t> out;
  for (const std::string& p : paths) {
    const std::vector<uint8_t> v = pstest::ExtractVideo(p);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

}  // namespace convtest
