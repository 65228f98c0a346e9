// Checks of MPEG-2 program-stream recordings and the transport streams they
// were made from: the pack layout of a recording, the video elementary stream
// of a transport stream with the place of its last PES, and what the
// reference tools (ffprobe, ffmpeg) make of a file.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/CommandOutput.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"

namespace pstest {

constexpr size_t kPack = 2048;

// What is wrong with the pack layout of a recording, or "" when it is sound:
// whole 2048-byte packs each beginning with a pack start code, the first one
// a pack header, a system header and padding up to 2048 bytes, then the
// program end code.
inline std::string PackLayoutFault(const std::vector<uint8_t>& f) {
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB9};
  if (f.size() < 4 || memcmp(&f[f.size() - 4], kEnd, 4) != 0) return "no program end code at the end";
  if ((f.size() - 4) % kPack != 0) return "packs are not whole: " + std::to_string(f.size()) + " bytes";
  for (size_t at = 0; at + 4 < f.size(); at += kPack)
    if (f[at] != 0 || f[at + 1] != 0 || f[at + 2] != 1 || f[at + 3] != 0xBA)
      return "no pack start code at " + std::to_string(at);
  if (f.size() == 4) return "";
  if (f[14] != 0 || f[15] != 0 || f[16] != 1 || f[17] != 0xBB) return "the first pack has no system header";
  const size_t padding = 20 + ((f[18] << 8) | f[19]);
  if (f[padding] != 0 || f[padding + 1] != 0 || f[padding + 2] != 1 || f[padding + 3] != 0xBE)
    return "the first pack has no padding behind its system header";
  if (padding + 6 + ((f[padding + 4] << 8) | f[padding + 5]) != kPack) return "the first pack's padding ends elsewhere";
  return "";
}

// A PES packet of a program stream (behind a pack header).
struct PsPes {
  size_t at;  // file offset of the pack
  int streamId;
  int length;          // PES_packet_length
  int headerData;      // PES_header_data_length
  int stuffing;        // 0xFF bytes at the end of the header data
  std::vector<uint8_t> payload;  // behind the header
};

// The PES packets of a recording's packs after the first, one per pack
// (padding packets have stream id 0xBE and no header data).
inline std::vector<PsPes> PackPes(const std::vector<uint8_t>& f) {
  std::vector<PsPes> out;
  for (size_t at = kPack; at + 4 < f.size(); at += kPack) {
    size_t p = at + 14;
    while (p + 6 <= at + kPack) {
      PsPes e{at, f[p + 3], (f[p + 4] << 8) | f[p + 5], 0, 0, {}};
      const size_t end = p + 6 + static_cast<size_t>(e.length);
      if (e.streamId != 0xBE && e.streamId != 0xBB) {
        e.headerData = f[p + 8];
        const size_t data = p + 9 + static_cast<size_t>(e.headerData);
        for (size_t k = data; k > p + 9 && f[k - 1] == 0xFF; --k) ++e.stuffing;
        e.payload.assign(f.begin() + static_cast<long>(data), f.begin() + static_cast<long>(end));
      }
      out.push_back(std::move(e));
      p = end;
    }
  }
  return out;
}

// The payload bytes of every PES of one PID of a transport stream (188-byte
// packets), and where in them each PES began.
struct TsElementary {
  std::vector<uint8_t> bytes;    // PES payloads behind their headers
  std::vector<size_t> pesStarts; // offsets into bytes
};
inline TsElementary ElementaryOf(const std::vector<uint8_t>& ts, int pid) {
  TsElementary out;
  std::vector<uint8_t> pes;
  auto flush = [&] {
    if (pes.size() < 9) return;
    const size_t data = 9 + pes[8];
    out.pesStarts.push_back(out.bytes.size());
    out.bytes.insert(out.bytes.end(), pes.begin() + static_cast<long>(data), pes.end());
  };
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    if ((((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[3] & 0x10)) continue;
    const int offset = (p[3] & 0x20) ? p[4] + 1 : 0;
    if (p[1] & 0x40) {
      flush();
      pes.clear();
    }
    pes.insert(pes.end(), p + 4 + offset, p + 188);
  }
  flush();
  return out;
}

// The offset of the first sequence or group-of-pictures header, or npos.
inline size_t FirstSequenceOrGop(const std::vector<uint8_t>& es) {
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] == 0xB3 || es[i + 3] == 0xB8)) return i;
  return std::string::npos;
}

// The codec names of a file's streams as ffprobe lists them, one per line.
inline std::string ProbeCodecs(const std::string& path) {
  return qmtest::CommandOutput("ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 '" + path + "'");
}

// The same names sorted: ffprobe lists a program stream's streams in the
// order their first PES comes in the file, which depends on where in the
// source the recording began.
inline std::string ProbeCodecSet(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ProbeCodecs(path));
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// What ffmpeg reports as errors while decoding the whole file ("" for none).
inline std::string DecodeErrors(const std::string& path) {
  return qmtest::CommandOutput("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
}

// The video elementary stream that ffmpeg extracts from a file.
inline std::vector<uint8_t> ExtractVideo(const std::string& path) {
  const std::string out = path + ".m2v";
  qmtest::CommandOutput("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:v -c copy -f mpeg2video '" + out +
                        "' 2>&1");
  std::vector<uint8_t> bytes = demuxtest::ReadFile(out);
  unlink(out.c_str());
  return bytes;
}

}  // namespace pstest
