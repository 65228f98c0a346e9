// The input channel's time-stamp readers against the reference prober: every
// packet that starts a PES packet in a stream the reference muxer wrote gives
// the DTS (or the PTS when there is no DTS) that ffprobe reports, x 300, in
// its low 32 bits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/ts/TsDemultiplexer.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"

namespace {

// The stamps ffprobe reports per PID, in order: the DTS, or the PTS when a
// packet has none, in 90 kHz units.
std::map<int, std::vector<uint64_t>> Probe(const std::string& path) {
  std::map<int, int> pidOfStream;
  std::istringstream streams(
      qmtest::CommandOutput("ffprobe -v error -show_entries stream=index,id -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(streams, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    pidOfStream[std::stoi(line.substr(0, comma))] = std::stoi(line.substr(comma + 1), nullptr, 16);
  }
  std::map<int, std::vector<uint64_t>> out;
  std::istringstream packets(
      qmtest::CommandOutput("ffprobe -v error -show_entries packet=stream_index,pts,dts -of csv=p=0 '" + path + "'"));
  while (std::getline(packets, line)) {
    std::istringstream fields(line);
    std::string index, pts, dts;
    if (!std::getline(fields, index, ',') || !std::getline(fields, pts, ',') || !std::getline(fields, dts, ','))
      continue;
    const std::string& stamp = (dts.empty() || dts == "N/A") ? pts : dts;
    if (stamp.empty() || stamp == "N/A" || !pidOfStream.count(std::stoi(index))) continue;
    out[pidOfStream[std::stoi(index)]].push_back(std::stoull(stamp));
  }
  return out;
}

int Pid(const BYTE* packet) { return ((packet[1] & 0x1F) << 8) | packet[2]; }

// One PES packet per audio frame, so ffprobe's packets are the stream's PES
// packets. AC-3 travels in private_stream_1 (stream id 0xBD), which carries
// no stamp for the readers: only MPEG video and audio stream ids do.
TEST(DemuxPtsTest, EveryPesStartGivesTheStampTheReferenceProberReports) {
  struct Case {
    const char* audio;
    bool audioStamped;
  } cases[] = {{"-c:a mp2", true}, {"-c:a ac3", false}};
  for (const Case& c : cases) {
    const char* audio = c.audio;
    SCOPED_TRACE(audio);
    const std::string path = "/tmp/qm_demux_pts_" + std::to_string(getpid()) + ".ts";
    demuxtest::WriteReferenceStream(path, std::string(audio) + " -pes_payload_size 0");
    const std::vector<uint8_t> stream = demuxtest::ReadFile(path);
    const std::map<int, std::vector<uint64_t>> probed = Probe(path);
    unlink(path.c_str());
    ASSERT_GT(stream.size(), 100u * 188);
    ASSERT_EQ(probed.size(), 2u) << "video and audio";
    CTsDemultiplexer demux(nullptr, 1, 0, nullptr);
    std::map<int, std::vector<uint64_t>> read;
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
      const BYTE* packet = &stream[at];
      DWORD stamp = 0;
      if (!demux.ReadPacketPts(packet, &stamp)) continue;
      read[Pid(packet)].push_back(stamp);
      // The same packet in a card item.
      BYTE item[256] = {};
      memcpy(item + 4, packet, 188);
      DWORD fromItem = 0;
      ASSERT_EQ(demux.ReadQueueItemPts(item, &fromItem), 1);
      EXPECT_EQ(fromItem, stamp);
    }
    EXPECT_EQ(read.size(), c.audioStamped ? 2u : 1u) << "only the video and MPEG audio PIDs give stamps";
    for (const auto& [pid, stamps] : probed) {
      SCOPED_TRACE(pid);
      if (pid == 0x101 && !c.audioStamped) {
        EXPECT_EQ(read.count(pid), 0u);
        continue;
      }
      ASSERT_GT(stamps.size(), 20u);
      ASSERT_EQ(read[pid].size(), stamps.size());
      for (size_t k = 0; k < stamps.size(); ++k)
        EXPECT_EQ(read[pid][k], static_cast<DWORD>(stamps[k] * 300)) << "PES packet " << k;
    }
  }
}

constexpr uint64_t kPts = 0x123456789ull;
constexpr uint64_t kDts = 0x0FEDCBA98ull;

// A 33-bit stamp as ISO/IEC 13818-1 lays it out, after its 4-bit prefix.
void PutStamp(std::vector<uint8_t>* out, int prefix, uint64_t v) {
  out->push_back(static_cast<uint8_t>((prefix << 4) | (((v >> 30) & 7) << 1) | 1));
  out->push_back(static_cast<uint8_t>(v >> 22));
  out->push_back(static_cast<uint8_t>((((v >> 15) & 0x7F) << 1) | 1));
  out->push_back(static_cast<uint8_t>(v >> 7));
  out->push_back(static_cast<uint8_t>(((v & 0x7F) << 1) | 1));
}

// A packet that starts a PES packet of stream id `streamId` with the flags,
// a header of `headerLength` bytes and, when asked, an adaptation field of
// `adaptation` bytes in front.
std::vector<uint8_t> PesPacket(uint8_t streamId, int flags, int headerLength, int adaptation = -1, int length = 188) {
  std::vector<uint8_t> p(static_cast<size_t>(length), 0xFF);
  p[0] = 0x47;
  p[1] = 0x40 | 0x01;
  p[2] = 0x00;
  p[3] = adaptation >= 0 ? 0x30 : 0x10;
  size_t at = 4;
  if (adaptation >= 0) {
    p[4] = static_cast<uint8_t>(adaptation);
    if (adaptation > 0) p[5] = 0;
    at = 5 + static_cast<size_t>(adaptation);
  }
  std::vector<uint8_t> pes = {0, 0, 1, streamId, 0, 0, 0x80, static_cast<uint8_t>(flags << 6),
                              static_cast<uint8_t>(headerLength)};
  PutStamp(&pes, flags == 3 ? 3 : 2, kPts);
  PutStamp(&pes, 1, kDts);
  // As much of the header as the packet holds.
  for (size_t k = 0; k < pes.size() && at + k < p.size(); ++k) p[at + k] = pes[k];
  return p;
}

TEST(DemuxPtsTest, PacketsWithoutAWholePesHeaderOrOfOtherStreamsGiveNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    int result;
    DWORD stamp;
  };
  std::vector<uint8_t> noStart = PesPacket(0xE0, 2, 5);
  noStart[1] &= ~0x40;
  std::vector<uint8_t> noPayload = PesPacket(0xE0, 2, 5);
  noPayload[3] = 0x20;
  std::vector<uint8_t> noStartCode = PesPacket(0xE0, 2, 5);
  noStartCode[6] = 2;
  const Case cases[] = {
      {"video with PTS", PesPacket(0xE0, 2, 5), 1, static_cast<DWORD>(kPts * 300)},
      {"audio with PTS and DTS takes the DTS", PesPacket(0xC3, 3, 10), 1, static_cast<DWORD>(kDts * 300)},
      {"no time stamp", PesPacket(0xE1, 0, 0), 1, 0},
      {"behind an adaptation field", PesPacket(0xE0, 2, 5, 20), 1, static_cast<DWORD>(kPts * 300)},
      {"a private stream", PesPacket(0xBD, 2, 5), 0, 0},
      {"no unit start", noStart, 0, 0},
      {"no payload", noPayload, 0, 0},
      {"no start code", noStartCode, 0, 0},
      {"the adaptation field fills the packet", PesPacket(0xE0, 2, 5, 183), 0, 0},
      {"an adaptation field longer than the packet", PesPacket(0xE0, 2, 5, 200), 0, 0},
      {"9 payload bytes", PesPacket(0xE0, 2, 5, 174), 0, 0},
      {"a header longer than the packet", PesPacket(0xE0, 2, 180, 0), 0, 0},
  };
  CTsDemultiplexer demux(nullptr, 1, 0, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD stamp = 0xDEADBEEF;
    EXPECT_EQ(demux.ReadPacketPts(c.packet.data(), &stamp), c.result);
    if (c.result) {
      EXPECT_EQ(stamp, c.stamp);
    }
  }
  // A card item must carry a sync byte where its packet starts.
  BYTE item[256] = {};
  DWORD stamp = 0;
  EXPECT_EQ(demux.ReadQueueItemPts(item, &stamp), 0);
  EXPECT_EQ(demux.ReadPacketPts(nullptr, &stamp), 0);
  EXPECT_EQ(demux.ReadPesPts(nullptr, &stamp), 0);
  // 204-byte packets: the header may reach into the last 16 bytes.
  CTsDemultiplexer wide(nullptr, 1, 0, nullptr);
  ASSERT_EQ(wide.Init(204, 0, 0, 0), 1);
  const std::vector<uint8_t> late = PesPacket(0xE0, 2, 5, 176, 204);
  stamp = 0;
  EXPECT_EQ(wide.ReadPacketPts(late.data(), &stamp), 1);
  EXPECT_EQ(stamp, static_cast<DWORD>(kPts * 300));
  EXPECT_EQ(demux.ReadPacketPts(PesPacket(0xE0, 2, 5, 176, 188).data(), &stamp), 0);
}

}  // namespace
