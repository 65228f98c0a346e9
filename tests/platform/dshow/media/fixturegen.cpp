// qm_fixturegen: makes the media fixtures that the ffmpeg command cannot.
//   qm_fixturegen cdxa IN.mpg OUT.dat   wraps an MPEG-1 stream into RIFF CDXA
//                                       sectors, as a Video CD's .dat file
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kSectorSize = 2352;
constexpr size_t kSectorData = 2324;  // mode 2 form 2 user data

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
uint8_t Bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

bool ReadFile(const char* path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "qm_fixturegen: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) std::fprintf(stderr, "qm_fixturegen: cannot read %s\n", path);
  return ok;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::fprintf(stderr, "qm_fixturegen: cannot create %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::fprintf(stderr, "qm_fixturegen: cannot write %s\n", path);
  return ok;
}

// RIFF "CDXA": a 44-byte header (RIFF, CDXA, a 16-byte "fmt " chunk, "data"),
// then one 2,352-byte raw sector per 2,324 bytes of the stream: 12 sync bytes,
// the 4-byte header (minute, second, frame in BCD from 00:02:00, mode 2), the
// 8-byte subheader (form 2, real-time video), the data (the last sector padded
// with zeros) and 4 EDC bytes (0: no EDC in form 2).
int Cdxa(const char* in, const char* out) {
  std::vector<uint8_t> stream;
  if (!ReadFile(in, &stream)) return 1;
  if (stream.empty()) {
    std::fprintf(stderr, "qm_fixturegen: %s is empty\n", in);
    return 1;
  }
  size_t sectors = (stream.size() + kSectorData - 1) / kSectorData;
  uint64_t dataBytes = static_cast<uint64_t>(sectors) * kSectorSize;
  if (dataBytes + 36 > 0xFFFFFFFFu) {
    std::fprintf(stderr, "qm_fixturegen: %s is too large for a CDXA file\n", in);
    return 1;
  }
  std::vector<uint8_t> file;
  file.reserve(44 + dataBytes);
  PutTag(file, "RIFF");
  PutLe32(file, static_cast<uint32_t>(36 + dataBytes));
  PutTag(file, "CDXA");
  PutTag(file, "fmt ");
  PutLe32(file, 16);
  // The CD-XA file attributes: owner ids 0, attributes 0x1555 (mode 2 form 2
  // interleaved), signature "XA", file number 1, reserved.
  const uint8_t fmt[16] = {0, 0, 0, 0, 0x15, 0x55, 'X', 'A', 1, 0, 0, 0, 0, 0, 0, 0};
  file.insert(file.end(), fmt, fmt + 16);
  PutTag(file, "data");
  PutLe32(file, static_cast<uint32_t>(dataBytes));
  for (size_t s = 0; s < sectors; ++s) {
    size_t at = file.size();
    file.resize(at + kSectorSize, 0);
    uint8_t* sector = &file[at];
    sector[0] = 0x00;
    std::memset(sector + 1, 0xFF, 10);
    sector[11] = 0x00;
    unsigned address = static_cast<unsigned>(s) + 150;  // 2 s of lead-in
    sector[12] = Bcd(address / (75 * 60));
    sector[13] = Bcd((address / 75) % 60);
    sector[14] = Bcd(address % 75);
    sector[15] = 2;
    const uint8_t sub[4] = {1, 1, 0x62, 0x0F};  // file 1, channel 1, form 2 real-time video
    std::memcpy(sector + 16, sub, 4);
    std::memcpy(sector + 20, sub, 4);
    size_t n = std::min(kSectorData, stream.size() - s * kSectorData);
    std::memcpy(sector + 24, stream.data() + s * kSectorData, n);
  }
  return WriteFile(out, file) ? 0 : 1;
}

// tspace IN.ts OUT.feed RATE [LENGTH]: a packet-paced feed for the TS Source
// tests. The file is a 24-byte header (the magic "QMTSFEED", then little-endian
// u32 packet length, u32 packets per second, u64 packet count) and the
// packets of IN.ts (resynchronised on 0x47 every 188 bytes) each stored in
// LENGTH bytes (188, or 204 with 16 check bytes 0xFF after each packet). The
// tests' fake feed serves them at RATE packets per second.
struct TsFeedHeader {
  char magic[8];
  uint32_t packetLength;
  uint32_t packetsPerSecond;
  uint64_t packetCount;
};
static_assert(sizeof(TsFeedHeader) == 24, "the feed header is 24 bytes");

int TsSpace(int argc, char** argv) {
  const char* in = argv[2];
  const char* out = argv[3];
  // A decimal number, or 0 for anything else.
  auto number = [](const char* text) -> unsigned long {
    unsigned long v = 0;
    for (const char* c = text; *c; ++c) {
      if (*c < '0' || *c > '9' || v > 100000000) return 0;
      v = v * 10 + static_cast<unsigned long>(*c - '0');
    }
    return v;
  };
  unsigned long rate = number(argv[4]);
  if (rate == 0 || rate > 10000000) {
    std::fprintf(stderr, "qm_fixturegen: bad packet rate %s\n", argv[4]);
    return 2;
  }
  unsigned long length = 188;
  if (argc == 6) {
    length = number(argv[5]);
    if (length != 188 && length != 204) {
      std::fprintf(stderr, "qm_fixturegen: packet length must be 188 or 204, not %s\n", argv[5]);
      return 2;
    }
  }
  std::vector<uint8_t> ts;
  if (!ReadFile(in, &ts)) return 1;
  std::vector<uint8_t> packets;
  uint64_t count = 0;
  for (size_t at = 0; at + 188 <= ts.size();) {
    if (ts[at] != 0x47) {
      ++at;  // lost sync: look for the next packet start
      continue;
    }
    packets.insert(packets.end(), ts.begin() + static_cast<long>(at),
                   ts.begin() + static_cast<long>(at + 188));
    packets.insert(packets.end(), length - 188, 0xFF);
    ++count;
    at += 188;
  }
  if (count == 0) {
    std::fprintf(stderr, "qm_fixturegen: %s holds no transport-stream packets\n", in);
    return 1;
  }
  TsFeedHeader header{};
  std::memcpy(header.magic, "QMTSFEED", 8);
  header.packetLength = static_cast<uint32_t>(length);
  header.packetsPerSecond = static_cast<uint32_t>(rate);
  header.packetCount = count;
  std::vector<uint8_t> file;
  file.reserve(sizeof header + packets.size());
  file.insert(file.end(), header.magic, header.magic + 8);
  PutLe32(file, header.packetLength);
  PutLe32(file, header.packetsPerSecond);
  PutLe32(file, static_cast<uint32_t>(count));
  PutLe32(file, static_cast<uint32_t>(count >> 32));
  file.insert(file.end(), packets.begin(), packets.end());
  return WriteFile(out, file) ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr, "usage: qm_fixturegen cdxa IN.mpg OUT.dat\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "cdxa" && argc == 4) return Cdxa(argv[2], argv[3]);
  if (command == "tspace" && (argc == 5 || argc == 6)) return TsSpace(argc, argv);
  return Usage();
}
