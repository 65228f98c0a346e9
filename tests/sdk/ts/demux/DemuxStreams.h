// Streams for the input channel's tests: one that the reference muxer
// (ffmpeg) writes at test time, and hand-built packets with chosen PIDs and
// continuity counters.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/CommandOutput.h"

namespace demuxtest {

// A file of the reference muxer: MPEG-2 video and MPEG-1 Layer II audio, one
// second at a mux rate of 2 Mbit/s (about 1,330 packets of 188 bytes).
inline std::string WriteReferenceStream(const std::string& path, const std::string& extra = "") {
  qmtest::CommandOutput(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
      "-t 1 -c:v mpeg2video -b:v 600k -c:a mp2 -b:a 128k " +
      extra + " -f mpegts -muxrate 2000000 '" + path + "' 2>&1");
  return path;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The reference stream in 188-byte packets (written once per program).
inline const std::vector<uint8_t>& ReferenceStream() {
  static const std::vector<uint8_t> stream = [] {
    const std::string path = "/tmp/qm_demux_reference_" + std::to_string(getpid()) + ".ts";
    WriteReferenceStream(path);
    std::vector<uint8_t> bytes = ReadFile(path);
    unlink(path.c_str());
    if (bytes.size() % 188) bytes.clear();
    return bytes;
  }();
  return stream;
}

// 204-byte packets carry 16 more bytes after the 188 (parity on the link).
inline std::vector<uint8_t> WithPacketLength(const std::vector<uint8_t>& stream188, int length) {
  if (length == 188) return stream188;
  std::vector<uint8_t> out;
  for (size_t p = 0; p + 188 <= stream188.size(); p += 188) {
    out.insert(out.end(), stream188.begin() + static_cast<long>(p), stream188.begin() + static_cast<long>(p + 188));
    for (int k = 0; k < 16; ++k) out.push_back(static_cast<uint8_t>(0xA0 + k + p / 188));
  }
  return out;
}

inline void PutPacket(std::vector<uint8_t>* out, uint16_t pid, uint8_t counter, bool payload, uint32_t number,
                      int length) {
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(length), 0xFF);
  uint8_t* p = out->data() + at;
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((pid >> 8) & 0x1F);
  p[2] = static_cast<uint8_t>(pid);
  if (payload) {
    p[3] = static_cast<uint8_t>(0x10 | (counter & 0x0F));
    p[4] = static_cast<uint8_t>(number >> 24);
    p[5] = static_cast<uint8_t>(number >> 16);
    p[6] = static_cast<uint8_t>(number >> 8);
    p[7] = static_cast<uint8_t>(number);
  } else {
    // An adaptation field of the whole packet (stuffing), no payload.
    p[3] = static_cast<uint8_t>(0x20 | (counter & 0x0F));
    p[4] = 183;
    p[5] = 0x00;
  }
}

// n packets of one PID with running counters, each numbered in its payload.
inline std::vector<uint8_t> CountedStream(uint16_t pid, uint32_t n, int length) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < n; ++i) PutPacket(&out, pid, static_cast<uint8_t>(i & 0x0F), true, i, length);
  return out;
}

// The stream with stuffing packets (payload of 0xFF, no unit start) added at
// its end, so that every PID's counters run on across the loop from its last
// packet to its first: a source that plays it in a loop never breaks them.
// With emptyPayload the added packets carry a payload of no bytes (an
// adaptation field fills them), so that not a byte is added to any PES.
inline std::vector<uint8_t> LoopConsistent(const std::vector<uint8_t>& stream188, bool emptyPayload = false) {
  std::vector<uint8_t> out = stream188;
  std::vector<int> first(8192, -1), last(8192, -1);
  for (size_t at = 0; at + 188 <= stream188.size(); at += 188) {
    const uint8_t* p = &stream188[at];
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0x1FFF || !(p[3] & 0x10)) continue;
    if (first[pid] < 0) first[pid] = p[3] & 0x0F;
    last[pid] = p[3] & 0x0F;
  }
  for (int pid = 0; pid < 0x1FFF; ++pid) {
    if (first[pid] < 0) continue;
    for (int cc = (last[pid] + 1) & 0x0F; cc != first[pid]; cc = (cc + 1) & 0x0F) {
      const size_t at = out.size();
      out.resize(at + 188, 0xFF);
      out[at] = 0x47;
      out[at + 1] = static_cast<uint8_t>(pid >> 8);
      out[at + 2] = static_cast<uint8_t>(pid);
      out[at + 3] = static_cast<uint8_t>((emptyPayload ? 0x30 : 0x10) | cc);
      if (emptyPayload) {
        out[at + 4] = 183;
        out[at + 5] = 0x00;
      }
    }
  }
  return out;
}

struct Pkt {
  uint16_t pid;
  uint8_t counter;
  bool payload = true;
};

// The packets, then null packets up to `padTo` packets in all.
inline std::vector<uint8_t> Packets(const std::vector<Pkt>& packets, size_t padTo, int length = 188) {
  std::vector<uint8_t> out;
  uint32_t number = 0;
  for (const Pkt& p : packets) PutPacket(&out, p.pid, p.counter, p.payload, number++, length);
  while (number < padTo) {
    PutPacket(&out, 0x1FFF, static_cast<uint8_t>(number * 7), true, number, length);
    ++number;
  }
  return out;
}

}  // namespace demuxtest
